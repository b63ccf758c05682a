/*
 * Splits a text of pairs into a map and holds two process-wide tables, the parsed build map and
 * the identity strings. Looking up a build key goes through global, which builds the map if
 * needed; reading an identity string only looks for its table and gives the empty string when
 * there is none.
 */
#include "Core/CBuildInfo.h"
#include "Core/CProcessGlobal.h"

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
        // Parts after the second are dropped: "a=b=c" stores "b" under "a".
        map[key] = parts.count() > 1 ? *parts[1] : emptyString();
    }
}

namespace {

constinit CProcessGlobal<CBuildInfo::CInfoMap> g_buildInfo;

struct IdentityStrings
{
    CString strings[size_t(EIdentity::Count)];
};

constinit CProcessGlobal<IdentityStrings> g_identity;

} // namespace

CBuildInfo::CInfoMap& CBuildInfo::global()
{
    return g_buildInfo.get();
}

void CBuildInfo::releaseGlobal() noexcept
{
    g_buildInfo.release();
}

const CString& CBuildInfo::get(const char* key)
{
    const CString* value = global().findValue(CString(key));
    return value ? *value : emptyString();
}

const CString& identityString(EIdentity which)
{
    const IdentityStrings* table = g_identity.find();
    // The range test keeps Count and larger values from indexing past the array.
    return table && which < EIdentity::Count ? table->strings[size_t(which)] : emptyString();
}

void setIdentityString(EIdentity which, const char* text)
{
    // A null text is stored as an empty string.
    if (which < EIdentity::Count)
        g_identity.get().strings[size_t(which)] = text ? text : "";
}


void clearIdentityStrings()
{
    g_identity.release();
}

} // namespace ulm
