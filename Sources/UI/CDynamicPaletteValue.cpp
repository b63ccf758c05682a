// The palette's two persistent forms: the UI parameter's raw value (the user's colour edits, carried by presets,
// undo and application data) and the cache of computed records (so an unchanged palette computes nothing when
// the editor opens).
//
// Parameter value, little-endian: u32 version 1; entries of name (stream string, not empty), f64 brightness,
// contrast, opacity, u32 tone, tone2, tone3 (0x00RRGGBB, 0xFFFFFFFF none); an empty string ends them.
// Cache item "ui-palette-cache": u32 version 2, u32 count, then count times a name and a colour record.
#include <cmath>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUIParam.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CDynamicPalette";
constexpr uint32_t kValueVersion = 1;
constexpr uint32_t kCacheVersion = 2;
constexpr uint32_t kCacheContainerId = makeDataId("adat");
const char* const kCacheItem = "ui-palette-cache";
const char* const kParamChild = "ui-param-palette";
// The least a cache record takes: its name's count and the record's header.
constexpr int64_t kMinCacheRecordBytes = 4 + CDynamicColorData::kHeaderBytes;
// Far more than the palettes of any description take (a few dozen records of at most a few KiB each, past a
// name): a larger item is no cache of ours, and is neither read whole nor written.
constexpr uint32_t kMaxCacheBytes = 4u << 20;

SContentLimits cacheLimits()
{
    SContentLimits limits;
    limits.maxBytes = kMaxCacheBytes;
    return limits;
}

struct SValueEntry
{
    CString name;
    double brightness = 0.0;
    double contrast = 0.0;
    double opacity = 0.0;
    uint32_t tone = CColor::kNoColor;
    uint32_t tone2 = CColor::kNoColor;
    uint32_t tone3 = CColor::kNoColor;
};

CError* malformed(const char* what)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CDynamicPalette_applyParamValue_Malformed Palette value is malformed: %1.",
                     CString(what));
}

// The whole value, or an error and nothing: entries are applied only once all of them have been read.
CError* parseValue(const CByteBuffer& bytes, uint32_t& version, std::vector<SValueEntry>& entries)
{
    CMemoryReader in(bytes.data(), bytes.size());
    if (CError* error = in.readU32(version))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (version != kValueVersion)
        return nullptr;
    for (;;)
    {
        SValueEntry entry;
        if (CError* error = in.readString(entry.name))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        if (entry.name.isEmpty())
            return nullptr;
        for (double* value : {&entry.brightness, &entry.contrast, &entry.opacity})
        {
            if (CError* error = in.readDouble(*value))
                return ULM_ERROR_PASS(error, kUnit, emptyString());
            if (!std::isfinite(*value))
                return malformed("a number is not finite");
        }
        for (uint32_t* tone : {&entry.tone, &entry.tone2, &entry.tone3})
            if (CError* error = in.readU32(*tone))
                return ULM_ERROR_PASS(error, kUnit, emptyString());
        entries.push_back(std::move(entry));
    }
}

// Sets the editable values of colour, each with its handlers run.
CError* setEditable(CDynamicColor& colour, double brightness, double contrast, double opacity, const CString& tone)
{
    if (colour.isBrightnessEditable())
        if (CError* error = colour.setAttrDouble(CString("brightness"), brightness, true))
            return error;
    if (colour.isContrastEditable())
        if (CError* error = colour.setAttrDouble(CString("contrast"), contrast, true))
            return error;
    if (colour.isOpacityEditable())
        if (CError* error = colour.setAttrDouble(CString("opacity"), opacity, true))
            return error;
    if (colour.isToneEditable())
        if (CError* error = colour.setAttrLiteral(CString("tone"), tone, true))
            return error;
    return nullptr;
}

} // namespace

CUIParam* CDynamicPalette::findPaletteParam() const
{
    if (!isUIParamActive() || !hasDeclaredUIParams())
        return nullptr;
    const SDeclaredUIParam* declared = findDeclaredUIParam(m_uiParamIndex);
    return declared ? declared->uiParam : nullptr;
}

CError* CDynamicPalette::encodeValue(CByteBuffer& bytes) const
{
    CWriteSeqBuffer out;
    CError* error = out.writeU32(kValueVersion);
    for (const auto& node : m_colorMap)
    {
        const CDynamicColor& colour = *node.value;
        if (error || !colour.hasEditableValues())
            continue;
        error = out.writeString(node.key);
        for (const char* name : {"brightness", "contrast", "opacity"})
            if (!error)
                error = out.writeDouble(colour.getAttrDouble(name));
        for (const char* name : {"tone", "tone2", "tone3"})
            if (!error)
                error = out.writeU32(CColor::parseHexString(colour.getAttrString(name)));
    }
    if (!error)
        error = out.writeString(CString());
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    out.getContents(bytes);
    return nullptr;
}

CError* CDynamicPalette::encodeParamValue()
{
    CUIParam* param = findPaletteParam();
    if (!param)
        return nullptr;
    CByteBuffer bytes;
    if (CError* error = encodeValue(bytes))
        return error;
    const bool gesture = getState() >= kStateRead;
    if (gesture)
        param->beginEdit(1, -1, nullptr, false);
    param->setRawData(0, 0, bytes);
    if (gesture)
        param->endEdit(false);
    return nullptr;
}

CError* CDynamicPalette::applyParamValue()
{
    CByteBuffer bytes;
    if (CUIParam* param = findPaletteParam())
    {
        if (!param->getRawData(0, 0, bytes) || bytes.isEmpty())
            return nullptr;
    }
    else if (findChild(CString(kParamChild)))
        return nullptr; // declared but not usable yet: its value comes with it
    else
    {
        // No parameter at all: every colour from its own values, as an empty value gives.
        CWriteSeqBuffer out;
        CError* error = out.writeU32(kValueVersion);
        if (!error)
            error = out.writeString(CString());
        if (error)
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        out.getContents(bytes);
    }
    return applyValue(bytes);
}

CError* CDynamicPalette::applyValue(const CByteBuffer& bytes)
{
    uint32_t version = 0;
    std::vector<SValueEntry> entries;
    CError* parseError = parseValue(bytes, version, entries);
    const bool parseFailed = parseError != nullptr;
    if (parseFailed)
    {
        // Nothing of a damaged value is applied and nothing is reset: the colours are computed as they are.
        parseError = ULM_ERROR_PASS(parseError, kUnit, getFullName());
        CError::log(parseError);
        CError::release(parseError);
    }

    m_applying = true;
    for (const auto& node : m_colorMap)
    {
        node.value->setReady(false);
        node.value->setSetFromParam(false);
    }
    CError* error = nullptr;
    if (!parseFailed && version == kValueVersion)
        for (const SValueEntry& entry : entries)
        {
            CDynamicColor** found = m_colorMap.findValue(entry.name);
            if (!found)
                continue;
            (*found)->setSetFromParam(true);
            error = setEditable(**found, entry.brightness, entry.contrast, entry.opacity,
                                CColor::toHexString(entry.tone));
            if (error)
                break;
        }
    if (!parseFailed && !error)
        error = resetUnsetColors();
    // Every colour computed once, from its final values; after an error too, so none is left unready.
    for (const auto& node : m_colorMap)
    {
        node.value->setReady(true);
        CError* computeError = node.value->updateData();
        if (!error)
            error = computeError;
        else
            CError::release(computeError);
    }
    m_applying = false;
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* sendError = sendEvent(CString("dynamic-palette-updated")))
        return ULM_ERROR_PASS(sendError, kUnit, getFullName());
    return nullptr;
}

CError* CDynamicPalette::resetUnsetColors()
{
    for (const auto& node : m_colorMap)
    {
        CDynamicColor& colour = *node.value;
        if (colour.isSetFromParam() || !colour.hasEditableValues())
            continue;
        const CDynamicColor* source = nullptr;
        if (!colour.getCopyDefaultFrom().isEmpty())
            if (CDynamicColor** found = m_colorMap.findValue(colour.getCopyDefaultFrom()))
                source = *found;
        CError* error = source ? setEditable(colour, source->getAttrDouble("brightness"),
                                             source->getAttrDouble("contrast"), source->getAttrDouble("opacity"),
                                             source->getAttrString("tone"))
                               : setEditable(colour, colour.getDefaultBrightness(), colour.getDefaultContrast(),
                                             colour.getDefaultOpacity(), CColor::toHexString(colour.getDefaultTone()));
        if (error)
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

CError* CDynamicPalette::onRegisteredUIParamChanged(const SUIParamChange& change)
{
    return onUIParamChanged(change);
}

CError* CDynamicPalette::onUIParamChanged(const SUIParamChange& change)
{
    if (getState() < kStateRead)
        return nullptr;
    if (change.declarationIndex == m_uiParamIndex)
        if (CError* error = applyParamValue())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = sendEvent(CString("palette-updated-from-param")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CDynamicPalette::loadCache()
{
    CAppData* scope = CAppData::getLocal();
    if (!scope)
        return nullptr;
    CByteBuffer bytes;
    const SContentLimits limits = cacheLimits();
    scope->readItem(CString(kCacheItem), bytes, kCacheContainerId, false, nullptr, &limits);
    readCache(bytes);
    return nullptr;
}

void CDynamicPalette::readCache(const CByteBuffer& bytes)
{
    if (bytes.isEmpty())
        return;
    CMemoryReader in(bytes.data(), bytes.size());
    std::vector<CString> names;
    uint32_t version = 0;
    CError* error = in.readU32(version);
    if (!error && version != kCacheVersion)
    {
        m_cacheDirty = false;
        return;
    }
    uint32_t count = 0;
    if (!error)
        error = in.readU32(count);
    if (!error && int64_t(count) > in.bytesLeft() / kMinCacheRecordBytes)
        error = ULM_ERROR(nullptr, kUnit, getFullName(),
                          "@ulmstr_CDynamicPalette_loadCache_BadCount Palette cache claims %1 records.",
                          CString::fromInt(int64_t(count)));
    for (uint32_t i = 0; !error && i < count; ++i)
    {
        CString name;
        error = in.readString(name);
        if (error)
            break;
        names.push_back(name);
        error = getColorData(name, 0, false)->read(in);
    }
    if (error)
    {
        // A damaged cache costs only the computation: its records go, and the next close writes a good one.
        for (const CString& name : names)
            if (CDynamicColorData** data = m_dataMap.findValue(name))
            {
                poolDelete(*data);
                m_dataMap.erase(name);
            }
        error = ULM_ERROR(error, kUnit, getFullName(),
                          "@ulmstr_CDynamicPalette_loadCache_Damaged Palette cache is damaged and was dropped.");
        CError::log(error);
        CError::release(error);
        m_cacheDirty = true;
        return;
    }
    m_cacheDirty = false;
}

void CDynamicPalette::saveCache()
{
    if (!m_cacheDirty)
        return;
    m_cacheDirty = false;
    CAppData* scope = CAppData::getLocal();
    if (!scope)
        return;
    CByteBuffer bytes;
    CError* error = writeCache(bytes);
    const SContentLimits limits = cacheLimits();
    if (!error)
        error = scope->writeItem(CString(kCacheItem), bytes, this, kCacheContainerId, &limits);
    if (error)
    {
        error = ULM_ERROR_PASS(error, kUnit, getFullName());
        CError::log(error);
        CError::release(error);
    }
}

CError* CDynamicPalette::writeCache(CByteBuffer& bytes) const
{
    // Only records computed whole are kept: an uncomputed one would be read back as computed.
    auto complete = [](const CDynamicColorData& data) {
        for (int32_t i = 0; i < data.getStepCount(); ++i)
            if (!data.getStep(i)->ramp())
                return false;
        return !data.getHoverColor() || data.getHoverColor()->ramp();
    };
    uint32_t count = 0;
    for (const auto& node : m_dataMap)
        count += complete(*node.value);
    CWriteSeqBuffer out;
    CError* error = out.writeU32(kCacheVersion);
    if (!error)
        error = out.writeU32(count);
    for (const auto& node : m_dataMap)
    {
        if (error)
            break;
        if (!complete(*node.value))
            continue;
        error = out.writeString(node.key);
        if (!error)
            error = node.value->write(out);
    }
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    out.getContents(bytes);
    return nullptr;
}

} // namespace ulm
