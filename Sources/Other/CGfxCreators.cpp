/*
 * Holds the constant tables that tie the graphics tags to their create and setup functions, and
 * hands them to the class registry.
 */
#include "Other/CGfxCreators.h"

#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace ulm {

namespace {

const CCreatorRow kRows4[] = {
    {"font", &CFontObject::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorRow kRows5[] = {
    {"imageset", &CImageSetObject::create, &CImageSetObject::setupClass},
    {"", nullptr, nullptr},
};

// The position gives the table number: kRows4 at index 3 is table 4.
const CCreatorArea kGfxArea = {"gfx", {nullptr, nullptr, nullptr, kRows4, kRows5, nullptr, nullptr, nullptr}};

} // namespace

const CCreatorArea& getGfxCreatorArea() noexcept
{
    return kGfxArea;
}

CError* addGfxCreators()
{
    return CClassRegistry::addArea(kGfxArea);
}

} // namespace ulm
