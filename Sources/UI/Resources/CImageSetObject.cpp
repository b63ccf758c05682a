/*
 * Owns one image set and finds images in it by path and range name. Setting "file" loads the set
 * at once or leaves its name for getImageSet to load; both ways go through loadSet, which replaces
 * the old set only on success.
 */
#include "UI/Resources/CImageSetObject.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Resources/CImageSetObject";

} // namespace

CImageSetObject::~CImageSetObject()
{
    poolDelete(m_imageSet);
}

CObject* CImageSetObject::create()
{
    return new CImageSetObject;
}

void CImageSetObject::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CImageSetObject, "file", attrFile);
}

CError* CImageSetObject::attrFile(CAttribute& file)
{
    if (isReadOnly())
        return nullptr;
    const CString name = file.getString();
    if (name.isEmpty())
        return nullptr;
    if (CDeferredLoad::isEnabled())
    {
        m_deferred.defer([&] { m_deferredFile = name; });
        return nullptr;
    }
    // A load still waiting from an earlier "file" must not run later and replace this newer set.
    m_deferred.cancel();
    return loadSet(name);
}

CError* CImageSetObject::loadSet(const CString& name)
{
    CImageSet* set = poolNew<CImageSet>();
    if (CError* error = set->load(name))
    {
        poolDelete(set);
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    // The old set is freed here, so a pointer taken earlier from getImageSet is no longer valid.
    poolDelete(m_imageSet);
    m_imageSet = set;
    return nullptr;
}

CImage* CImageSetObject::findImage(const CString& setPath, const CString& rangeName, bool useFirst)
{
    const CObject* root = getSharedRoot();
    const auto* object = root ? dynamic_cast<const CImageSetObject*>(root->findObject(setPath)) : nullptr;
    // With deferred loading this call may do the whole load.
    const CImageSet* set = object ? object->getImageSet() : nullptr;
    if (!set)
        return nullptr;
    if (CImage* image = set->getImage(set->findRange(rangeName)))
        return image;
    return useFirst ? set->getImage(0) : nullptr;
}

} // namespace ulm
