// CObject: brace expressions and live attribute links. Text is stored as given and no link is kept yet.
#include "Core/CObject.h"

namespace ulm {

bool CObject::expandBraces(const CString&, const CString&, CString&)
{
    return false;
}

CError* CObject::propagateAttrLinks(const CString&, CAttribute&)
{
    return nullptr;
}

} // namespace ulm
