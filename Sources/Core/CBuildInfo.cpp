#include "Core/CBuildInfo.h"

#include "Core/CArray.h"

namespace ulm {

void CBuildInfo::parse(CInfoMap& map, const char* text)
{
    map.clear();
    if (!text)
        return;
    CPtrArray<CString> pieces;
    CString(text).split(';', pieces, true, true);
    CPtrArray<CString> parts;
    for (const CString* piece : pieces)
    {
        piece->split('=', parts, false, true);
        // "a" alone has no '=': split gives nothing for an empty piece, one part otherwise.
        const CString& key = parts.count() > 0 ? *parts[0] : emptyString();
        map[key] = parts.count() > 1 ? *parts[1] : emptyString();
    }
}

CBuildInfo::CInfoMap& CBuildInfo::global()
{
    static CInfoMap map;
    return map;
}

const CString& CBuildInfo::get(const char* key)
{
    const CString* value = global().findValue(CString(key));
    return value ? *value : emptyString();
}

namespace {

CString* identityTable()
{
    static CString strings[size_t(EIdentity::Count)];
    return strings;
}

} // namespace

const CString& identityString(EIdentity which)
{
    return which < EIdentity::Count ? identityTable()[size_t(which)] : emptyString();
}

void setIdentityString(EIdentity which, const char* text)
{
    if (which < EIdentity::Count)
        identityTable()[size_t(which)] = text ? text : "";
}

void clearIdentityStrings()
{
    for (size_t i = 0; i < size_t(EIdentity::Count); ++i)
        identityTable()[i] = CString();
}

} // namespace ulm
