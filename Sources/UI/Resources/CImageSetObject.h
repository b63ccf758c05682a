// "imageset": one image set loaded from the embedded resource that "file" names, found by path and range name:
//
//     <imageset name="ruler" file="../../../Gfx/Imagesets/ruler.is"/>
//     CImageSetObject::findImage("shared::is.ruler", "ticks", true)
//
// Threads: loaded and found on the editor thread; the images are not changed after loading, and paints read them on
// the paint's threads. No lock.
#pragma once

#include "Core/CDeferredLoad.h"
#include "Core/CObject.h"
#include "Other/CImageSet.h"

namespace ulm {

class CImageSetObject : public CObject
{
public:
    CImageSetObject() = default;
    ~CImageSetObject() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Loads the set "file" names. Nothing happens for an empty name or on a read-only object. A set that does
    // not load is dropped whole and its error returned: the object keeps the set it had. With deferred loading
    // the name is kept and the set loads when first asked for, its error going to the log.
    [[nodiscard]] virtual CError* attrFile(CAttribute& file);

    // The image of the set object at setPath (from the shared root) in the slot findRange gives for rangeName
    // (0 for an unknown name). When that slot is empty: the image in slot 0 with useFirst, else null. Null also
    // when the path names no set object or the object has no set.
    static CImage* findImage(const CString& setPath, const CString& rangeName, bool useFirst);

    CImageSet* getImageSet() const noexcept
    {
        m_deferred.resolve([this] { return const_cast<CImageSetObject*>(this)->loadSet(m_deferredFile); });
        return m_imageSet;
    }

private:
    [[nodiscard]] CError* loadSet(const CString& name);

    CImageSet* m_imageSet = nullptr;
    CDeferredLoad m_deferred;
    CString m_deferredFile;
};

} // namespace ulm
