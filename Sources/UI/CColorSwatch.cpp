/*
 * Fills the index-to-name map from the child objects; the base class goes first because the loop
 * reads its children, and the map is complete only after initChilds succeeds.
 */
#include "UI/CColorSwatch.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CColorSwatch";

} // namespace

CObject* CColorSwatch::create()
{
    return new CColorSwatch;
}

CError* CColorSwatch::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    for (const CObject* child : getChildren())
        if (child->getAttrBool("is-color"))
            m_names[child->getAttrInt("index")] = child->getAttrString("color");
    return nullptr;
}

} // namespace ulm
