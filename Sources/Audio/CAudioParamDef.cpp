/*
 * Turns the attributes of two kinds of declaration into typed fields, checking them once at init.
 * A parameter's init fills m_info step by step: sizes and types first, then flags and names, then
 * converters, limits, states and switches, and last the defaults, whose parser is handed the
 * record built so far. An allocation's init reads a parameter name, a slot index and three flags.
 * Each init runs the base class's init first and returns at the first error, passing on inner
 * errors under its own unit and full name.
 */
#include "Audio/CAudioParamDef.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kDefUnit = "Audio/CAudioParamDef";
constexpr const char* kAllocUnit = "Audio/CAudioParamAllocDef";

} // namespace

// --- "audio:param" ---

CObject* CAudioParamDef::create()
{
    return new CAudioParamDef;
}

CError* CAudioParamDef::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kDefUnit, fullName);

    m_info.elementSize = getAttrInt("element-size");
    // The message quotes the attribute as written, because the parsed number would not show what a
    // malformed text looked like.
    if (m_info.elementSize < 1)
    {
        return ULM_ERROR(nullptr, kDefUnit, fullName,
                         "@ulmstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.",
                         getAttrString("element-size"));
    }
    const CString& dataType = getAttrString("data-type");
    // Anything but the exact words "string" and "raw", a missing attribute included, means float.
    m_info.dataType = dataType == "string" ? int32_t(kParamDataString)
                      : dataType == "raw"  ? int32_t(kParamDataRaw)
                                           : int32_t(kParamDataFloat);
    // A string or raw element holds the key of one item, so it has exactly one value.
    if (m_info.dataType != int32_t(kParamDataFloat) && m_info.elementSize >= 2)
    {
        return ULM_ERROR(nullptr, kDefUnit, fullName,
                         "@ulmstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float data "
                         "specified.",
                         CString::fromInt(m_info.elementSize));
    }

    m_info.singleGroup = getAttrBool("is-single-group");
    m_info.singleElement = getAttrBool("is-single-element");
    m_info.persistent = getAttrBool("is-persistent");
    // Persistent wins over storable, and either one implies global. With is-persistent and
    // is-storable both true, the record is persistent and global but not storable.
    m_info.storable = !m_info.persistent && getAttrBool("is-storable");
    m_info.global = m_info.persistent || m_info.storable || getAttrBool("is-global");

    m_info.visualName = getAttrString("visual-name");
    m_info.name = fullName;
    m_info.programRegistry = getAttrString("param-registry");

    // "converter", then "converter2", "converter3", ... up to the element size.
    m_info.converterNames.clear();
    // Position in the list matches the value within an element: size 3 reads "converter",
    // "converter2" and "converter3", size 1 only the first. Absent attributes still add an entry,
    // so the count equals the element size.
    m_info.converterNames.add(getAttrString("converter"));
    for (int32_t i = 2; i <= m_info.elementSize; ++i)
        m_info.converterNames.add(getAttrString(CString("converter") + CString::fromInt(i)));

    if (CError* error = m_info.parseConverterNames()) return ULM_ERROR_PASS(error, kDefUnit, fullName);
    if (CError* error = m_info.parseMinMaxValues(getAttrString("min-values"), getAttrString("max-values")))
        return ULM_ERROR_PASS(error, kDefUnit, fullName);
    if (CError* error = m_info.parseStateNames(this, getAttrString("state-names")))
        return ULM_ERROR_PASS(error, kDefUnit, fullName);
    readSwitchValues();
    // Comes last because the parser receives m_info and can rely on the fields set above.
    if (CError* error = m_info.defaults.parseDefValues(getAttrString("def-values"), m_info))
        return ULM_ERROR_PASS(error, kDefUnit, fullName);

    // Parsing can succeed without yielding a group, but a parameter must have at least one group
    // of defaults.
    if (m_info.defaults.groupCount() < 1)
    {
        return ULM_ERROR(nullptr, kDefUnit, fullName,
                         "@ulmstr_CAudioParamDef_init_NoDefValues No default values specified.");
    }
    return nullptr;
}

// Both lists are emptied first, so a bad piece leaves no values and no names rather than a partial
// set: "0,x,2" drops the 0 as well.
void CAudioParamDef::readSwitchValues()
{
    m_info.switchValues.clear();
    m_info.switchNames.clear();
    CPtrArray<CString> pieces;
    getAttrString("switch-values").split(',', pieces, true, true);
    for (const CString* piece : pieces)
    {
        // Pieces are read as written: a blank beside a comma spoils the piece.
        bool ok = false;
        const double value = piece->toDouble(0.0, &ok);
        if (!ok)
        {
            m_info.switchValues.clear();
            return;
        }
        m_info.switchValues.add(value);
    }
    // Without values, names would have nothing to label, so "switch-names" is not read.
    if (m_info.switchValues.isEmpty()) return;
    getAttrString("switch-names").split(',', m_info.switchNames, true, true);
    // Pads with empty names so that every value index has a name: three values with the names
    // "Off,On" give a third, empty name. Surplus names are kept.
    while (m_info.switchNames.count() < m_info.switchValues.count())
        m_info.switchNames.add(CString());
}

// --- "audio:param-alloc" ---

CObject* CAudioParamAllocDef::create()
{
    return new CAudioParamAllocDef;
}

CError* CAudioParamAllocDef::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kAllocUnit, fullName);

    m_paramName = getAttrString("param-name");
    // The name is checked before the index so that the index error below can quote it.
    if (m_paramName.isEmpty())
    {
        return ULM_ERROR(nullptr, kAllocUnit, fullName,
                         "@ulmstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");
    }
    m_index = getAttrInt("index");
    if (m_index < 0)
    {
        return ULM_ERROR(nullptr, kAllocUnit, fullName,
                         "@ulmstr_CAudioParamAllocDef_init_InvalidIndex Invalid parameter's '%1' index '%2' "
                         "specified.",
                         m_paramName, CString::fromInt(m_index));
    }
    m_useAllGroups = getAttrBool("use-all-groups");
    m_useAllElements = getAttrBool("use-all-elements");
    m_smoothUpdate = getAttrBool("is-smooth-update");
    return nullptr;
}

} // namespace ulm
