/*
 * Sets the meter up and keeps the state its drawing depends on: range, zones, style flags and peak
 * time. Attributes, events and UI parameters arrive in separate handlers, which store the new
 * value and then, as far as it matters, restart the levels, mark the layout dirty or ask for a
 * repaint; none of them draws. init puts the range into its invalid state and initChilds then
 * reads the real one, so the range must not be relied on between the two.
 */
#include "UI/Controls/CLevelMeter.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CImageLayer.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CValueNetwork.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/Controls/CRuler.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CLevelMeter";
const CString kIsHidden("is-hidden");

// The colour slots, by index.
const char* const kColourSlots[] = {"Peak", "PeakRed", "Threshold", "Zone1", "Zone2", "Zone3"};

} // namespace

CObject* CLevelMeter::create()
{
    return new CLevelMeter;
}

void CLevelMeter::setupClass(CClassRecord& record)
{
    CLevelMeterBase::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CLevelMeter, "is-density-mode", attrIsDensityMode);
    ULM_BIND_ATTR(record, kUnit, CLevelMeter, "is-flat", attrIsFlat);
    ULM_BIND_EVENT(record, kUnit, CLevelMeter, "min-max-update", onMinMaxUpdate);
    ULM_BIND_EVENT_ARGS(record, kUnit, CLevelMeter, "show-ruler-channels", onShowRulerChannels);
}

CLevelMeter::CLevelMeter() = default;

CLevelMeter::~CLevelMeter()
{
    m_lampColors.clear();
    m_rulerChannels.reset();
    m_rulerCorrFreqs.reset();
    m_rulerScale.reset();
    m_minMax.reset();
    // The draw records point to these images without owning them, so clearing the list afterwards
    // frees no image a second time.
    releaseImages();
    m_drawList.clear();
    m_histograms.clear();
}

void CLevelMeter::releaseImages()
{
    // Iterating by reference nulls the array slots themselves, so a repeated call, as from init
    // and later the destructor, finds nothing left to delete.
    for (CImageLayer*& layer : m_lampMasks)
    {
        delete layer;
        layer = nullptr;
    }
    for (CImageLayer*& layer : m_barImages)
    {
        delete layer;
        layer = nullptr;
    }
}

// ---- Set-up

CError* CLevelMeter::init()
{
    if (CError* error = CLevelMeterBase::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_rulerChannels.init(this, CString(), CString(), nullptr, CString("ruler-channels"));
    m_rulerCorrFreqs.init(this, CString(), CString(), nullptr, CString("ruler-corr-freqs"));
    m_rulerScale.init(this, CString(), CString(), nullptr, CString("ruler-scale"));

    m_isRangeValid = false;
    m_firstLampOffset = 0;
    // Below the starting m_paletteRevision of 1, so the colours count as outdated and are built
    // for the first frame.
    m_colourRevision = 0.0;
    m_isDensityMode = m_leftDragged = m_rightDragged = m_isFlat = false;
    m_rangeMin = 0.0;
    m_rangeSpan = -1.0;
    m_zeroFraction = m_redFraction = m_yellowFraction = 0.0;
    m_lampCount = 1;
    m_peakTime = 1.0;
    m_partialLampSize = 0;

    m_isHalfLampMargin = getAttrBool("is-half-lamp-margin");
    m_isMinimal = getAttrBool("is-minimal");
    m_isMirroredZones = getAttrBool("is-mirrored-zones");
    m_isPeakShown = getAttrBool("is-peak-shown");
    m_isUpdateRulerScale = getAttrBool("is-update-ruler-scale");
    m_isVertical = getAttrBool("is-vertical");
    m_rulerLabelSize = getAttrDouble("ruler-label-size");
    m_zoneRed = getAttrDouble("zone-red");
    m_zoneYellow = getAttrDouble("zone-yellow");
    // A horizontal meter grows forward unless inverted, a vertical one only when inverted.
    m_growsForward = m_isVertical ? isInverted() : !isInverted();
    m_isDensityMode = getAttrBool("is-density-mode");
    restartLevels();

    // Frees the layers of an earlier init before the pointers are overwritten.
    releaseImages();
    m_lampMasks[0] = new CImageLayer;
    m_lampMasks[1] = new CImageLayer;
    m_barImages[0] = new CImageLayer;
    m_barImages[1] = new CImageLayer;
    // A size of zero differs from any real lamp size, so the first mask build is not skipped as
    // unchanged.
    m_lampMaskWidth = m_lampMaskHeight = 0;

    // Borrowed colours belong to another owner, so their slots are not renamed. The position in
    // kColourSlots is the slot index, so its order matters.
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
        for (int32_t slot = 0; slot < int32_t(std::size(kColourSlots)); ++slot)
            set->setStateSlotName(slot, CString(kColourSlots[slot]));
    return nullptr;
}

CError* CLevelMeter::initChilds()
{
    if (CError* error = CLevelMeterBase::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_minMax.init(this, CString(), CString(), nullptr, CString("min-max"));
    m_minMax.addEventHandler(CString("min-max-update"), CString("min-max-update"));
    // Read directly, so the first range does not depend on an event arriving.
    updateRange();
    return nullptr;
}

void CLevelMeter::restartLevels()
{
    for (CLevelMeterListener* listener : listeners)
        listener->clearLevels();
    // Directly, not through a reset report: that would be ignored outside density mode or for the other
    // display kind, and leave an old history to show when density mode comes back.
    resetDensity();
}

// ---- Range

void CLevelMeter::updateRange()
{
    // A missing range holder gives min = max = 0, a zero span, and so ends in the invalid branch
    // below.
    const CMinMax* range = m_minMax.resolve();
    const double min = range ? range->getMin() : 0.0;
    const double max = range ? range->getMax() : 0.0;
    m_rangeMin = min;
    m_rangeSpan = max - min;
    // True for every non-zero finite span; zero, NaN and infinities fail.
    if (std::fabs(m_rangeSpan) > kRelativeEpsilon * std::fabs(m_rangeSpan))
    {
        m_isRangeValid = true;
        // Where level 0 lies along the range: min -60 and max 12 give 60 / 72 = 0.833, or 0.167
        // when inverted.
        m_zeroFraction = -min / m_rangeSpan;
        if (isInverted())
            m_zeroFraction = 1.0 - m_zeroFraction;
    }
    else
    {
        // A non-zero span keeps divisions by it finite, and the slightly negative fraction puts
        // zero just before the start of the bar.
        m_rangeSpan = -1.0;
        m_isRangeValid = false;
        m_zeroFraction = -0.0001;
    }
    // The histograms are kept per lamp, and a new range gives each lamp another level, so the old
    // contents no longer fit.
    if (m_isDensityMode)
        m_histograms.clear();
}

CError* CLevelMeter::onMinMaxUpdate()
{
    // The range comes first so that the channel update and the new layout already work with it.
    updateRange();
    if (CError* error = updateChannels())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    queueLayout();
    return nullptr;
}

void CLevelMeter::queueLayout()
{
    // Until the view has an area inside a layout network there is nothing to queue.
    if (!area || !area->network())
        return;
    area->setResultsStale(true);
    area->network()->queueUpdate(area);
}

CError* CLevelMeter::updateChannels()
{
    if (CError* error = CLevelMeterBase::updateChannels())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The columns follow the channel count.
    if (countColumns() != m_columnCount)
        requestColumnLayout();
    // Needed even when the column count is unchanged, since the channels themselves may differ.
    invalidate();
    return nullptr;
}

// ---- Style and UI parameters

CError* CLevelMeter::attrIsDensityMode(CAttribute& value)
{
    // There is no test for an unchanged value here: setting the same mode again also clears the
    // levels and the density history.
    m_isDensityMode = value.getBool(false);
    restartLevels();
    return nullptr;
}

CError* CLevelMeter::attrIsFlat(CAttribute& value)
{
    const bool flat = value.getBool(false);
    // An unchanged value returns early, so the running levels survive it.
    if (flat == m_isFlat)
        return nullptr;
    m_isFlat = flat;
    restartLevels();
    // Before the children are initialised the flag is only stored and no new layout is requested.
    if (getState() >= kStateChildsInit)
        m_isLayoutDirty = true;
    return nullptr;
}

CError* CLevelMeter::onShowRulerChannels(CAttributeMap& arguments)
{
    CRuler* ruler = m_rulerChannels.resolve();
    if (!ruler)
        return nullptr;
    // Without the argument the ruler is shown, the same as for false.
    CAttribute* hidden = arguments.find("is-hidden");
    if (CError* error = ruler->setAttrInt(kIsHidden, hidden && hidden->getBool(false) ? 1 : 0, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CLevelMeter::attachUIParam(CUIParam* uiParam)
{
    // The three names handled here are kept as plain pointers for the comparisons in
    // onUIParamChanged and are not passed to the base.
    const CString name = getShortName(uiParam);
    if (name == "ui-param-peaktime")
        m_peakTimeParam = uiParam;
    else if (name == "ui-param-zone-red")
        m_zoneRedParam = uiParam;
    else if (name == "ui-param-zone-yellow")
        m_zoneYellowParam = uiParam;
    else
        CLevelMeterBase::attachUIParam(uiParam);
}

CError* CLevelMeter::onUIParamChanged(CUIParam* uiParam)
{
    if (CError* error = CLevelMeterBase::onUIParamChanged(uiParam))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The null test matters because parameters that were never attached are null too, and a null
    // uiParam would match them. The base has already been told of the change by now.
    if (!uiParam || (uiParam != m_peakTimeParam && uiParam != m_zoneRedParam && uiParam != m_zoneYellowParam))
        return nullptr;
    const double value = uiParam->getValue(0, -1)[0];
    // The peak time only sets how fast the density display fades, so neither layout nor repaint is
    // requested for it.
    if (uiParam == m_peakTimeParam)
    {
        m_peakTime = value;
        return nullptr;
    }
    (uiParam == m_zoneRedParam ? m_zoneRed : m_zoneYellow) = value;
    // The zones decide the lamp colours, which are rebuilt with the layout; the repaint brings on
    // the frame that picks up the flag.
    m_isLayoutDirty = true;
    invalidate();
    return nullptr;
}

} // namespace ulm
