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

} // namespace ulm
