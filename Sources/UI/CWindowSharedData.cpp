#include "UI/CWindowSharedData.h"

#include "Core/CClassRecord.h"

namespace ulm {

CObject* CWindowSharedData::create()
{
    return new CWindowSharedData;
}

void CWindowSharedData::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
}

CError* CWindowSharedData::openWindow(const CString&, const CString&, const CString&, const CAttributeMap&,
                                      const CString&, bool)
{
    return nullptr;
}

void CWindowSharedData::showCursor(bool) {}

} // namespace ulm
