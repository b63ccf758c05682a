/*
 * Turns two kinds of declaration elements into checked members that the process reads through the
 * getters. CAudioParamRemapDef gathers its pairs in initChilds(), because part of them comes from
 * child elements; CAudioParamSharedStorage needs its own attributes alone and works in init().
 * Wrong input comes back as an error carrying the unit and the element's full name, and null means
 * success.
 */
#include "Audio/CAudioParamRemapDef.h"

#include "Core/CAppData.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kRemapUnit = "Audio/CAudioParamRemapDef";
constexpr const char* kStorageUnit = "Audio/CAudioParamSharedStorage";

// init() stores the type after this check, so a successful init() leaves getScope() one of these
// three words to resolve.
bool isStorageType(const CString& text)
{
    return text == "local" || text == "group" || text == "global";
}

} // namespace

// --- "audio:param-remap" ---

CObject* CAudioParamRemapDef::create()
{
    return new CAudioParamRemapDef;
}

// Appends without looking for duplicates: a name declared twice gives two entries, the attribute
// pair first, then the content pairs in child order.
void CAudioParamRemapDef::addRemap(const CString& name, const CString& target)
{
    m_remaps.add(SAudioParamRemap{name, target});
}

CError* CAudioParamRemapDef::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::initChilds()) return ULM_ERROR_PASS(error, kRemapUnit, fullName);

    const CString& orig = getAttrString("orig");
    const CString& target = getAttrString("new");
    if (!orig.isEmpty() && !target.isEmpty()) addRemap(orig, target);

    for (int32_t i = 0; i < getChildCount(); ++i)
    {
        const CObject* child = getChild(i);
        if (!(child->getTag() == "content")) continue;
        const CString& value = child->getAttrString("value");
        if (value.isEmpty()) continue;
        CPtrArray<CString> pieces;
        // One separator serves the whole value. "a=b c=d" has no ";" and splits at the blank; "a =
        // b" without a ";" would split there too and fail below, while "a = b;" keeps its blanks.
        value.split(value.find(CString(";")) >= 0 ? ';' : ' ', pieces, true, true);
        for (const CString* piece : pieces)
        {
            CPtrArray<CString> names;
            piece->split('=', names, true, true);
            // "a" gives one name and "a=b=c" three, so both are refused; the message quotes the
            // whole value, not the piece.
            if (names.count() != 2)
            {
                return ULM_ERROR(nullptr, kRemapUnit, fullName,
                                 "@ulmstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' "
                                 "defined.",
                                 value);
            }
            addRemap(names[0]->trim(), names[1]->trim());
        }
    }

    if (m_remaps.isEmpty())
        return ULM_ERROR(nullptr, kRemapUnit, fullName,
                         "@ulmstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.");
    return nullptr;
}

// --- "audio:param-shared-storage" ---

CObject* CAudioParamSharedStorage::create()
{
    return new CAudioParamSharedStorage;
}

CError* CAudioParamSharedStorage::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kStorageUnit, fullName);

    m_paramName = getAttrString("param");
    if (m_paramName.isEmpty())
    {
        return ULM_ERROR(nullptr, kStorageUnit, fullName,
                         "@ulmstr_CAudioParamSharedStorage_init_InvalidParamName Invalid parameter name specified.");
    }
    // The name becomes a file name in the scope's folder: only a plain one will do.
    m_dataName = getAttrString("data-name");
    if (!CAppData::isValidItemName(m_dataName))
    {
        return ULM_ERROR(nullptr, kStorageUnit, fullName,
                         "@ulmstr_CAudioParamSharedStorage_init_InvalidDataName Invalid shared data name "
                         "specified.");
    }
    const CString& storageType = getAttrString("storage-type");
    if (!isStorageType(storageType))
    {
        return ULM_ERROR(nullptr, kStorageUnit, fullName,
                         "@ulmstr_CAudioParamSharedStorage_init_InvalidStorageType Invalid storage type \"%1\" "
                         "specified.",
                         storageType);
    }
    m_storageType = storageType;
    return nullptr;
}

CAppData* CAudioParamSharedStorage::getScope() const
{
    // Resolved anew on each call, so a null result is not remembered.
    return CAppData::forStorageType(m_storageType);
}

} // namespace ulm
