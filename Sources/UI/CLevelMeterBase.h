// "ui:level-meter-base": the common base of the meter views, also usable alone as an invisible meter that only
// computes and exports values. It owns one or more level-meter listener children and, on top of them, keeps
// - the combined peak and value over the displayed channels of listener 0, published as "sum-peak" and
//   "sum-value" (dB, or linear with "is-raw-data"), formatted with "out-format";
// - one formatted level per display channel in the value list "out-value-list" (a silent channel shows a live
//   channel of its group);
// - the per-channel thresholds of "ui-param-threshold" (with "threshold-bridge"), for threshold marks;
// - freezing ("freeze" with "source" and "state"), ended by any "group-change" of "group-selector".
//
//     <ui:level-meter-base name="level-meter" combo-mode="rms" combo-mode-peak="max" out-format="%0.1f"
//         out-value-list="^value-list" group-selector="ui.groupsel">
//       <ui:level-meter-listener name="level-meter-listener" viz-name="plugin.modMain.modMeterIODiff" .../>
//     </ui:level-meter-base>
//
// UI parameter children by name: "ui-param-corr-freqs" (band count of a multiband display, else channel
// count), "ui-param-show-all-channels", "ui-param-threshold", "ui-param-threshold-enabled".
//
// "out-format" is description text used as a number format: it must hold exactly one floating conversion (and
// otherwise only literal text and "%%"), or be empty (no text). Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace ulm {

class CParamGroupSelector;
class CUIParam;
class CValueList;

class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    // Level texts below this read "-inf".
    static constexpr double kMinShownLevel = -222.1;
    // Rear channels weigh this much in a surround "rms" combination.
    static constexpr double kSurroundWeight = 1.41;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CLevelMeterBase();
    ~CLevelMeterBase() override;

    [[nodiscard]] CError* init() override;
    // The owner's init (combination modes, channel lists, listeners), the channel names, the thresholds and
    // the corr-freqs parameter.
    [[nodiscard]] CError* initChilds() override;
    // Turns the freeze button off.
    void detachFromParent() override;

    // Keeps the UI parameters it knows by name.
    void attachUIParam(CUIParam* uiParam) override;
    [[nodiscard]] virtual CError* onUIParamChanged(CUIParam* uiParam);
    // The exported texts, then the combined peak and value.
    [[nodiscard]] virtual CError* updateChannels();

    // The owner interface.
    [[nodiscard]] CError* onListenerChannelsUpdate() override;
    bool isInverted() const override { return m_isInverted; }
    bool isMultibandDisplay() const override { return m_isMultibandDisplay; }
    bool isRawData() const override { return m_isRawData; }
    bool isZeroBase() const override { return m_isZeroBase; }
    // Rebuilds the thresholds and the active threshold index.
    void onListenerGroupUpdate() override;

    // Handlers: "accept-single-band", "freeze", "group-change".
    [[nodiscard]] virtual CError* attrAcceptSingleBand(CAttribute& value);
    [[nodiscard]] virtual CError* onFreeze(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onGroupChange();

    // "-inf" below kMinShownLevel; otherwise the level under "out-format", at most 31 characters, without the
    // sign of a negative zero.
    CString formatLevel(double level) const;

    double getCombinedPeak() const noexcept { return m_combinedPeak; }
    double getCombinedValue() const noexcept { return m_combinedValue; }
    const CMap<int32_t, double>& getThresholds() const noexcept { return m_thresholds; }
    int32_t getActiveThresholdIndex() const noexcept { return m_activeThresholdIndex; }
    CValueList* getChannelNamesList() const noexcept { return m_channelNamesList; }
    CUIParam* getCorrFreqsParam() const noexcept { return m_corrFreqsParam; }
    CUIParam* getShowAllChannelsParam() const noexcept { return m_showAllChannelsParam; }
    CUIParam* getThresholdParam() const noexcept { return m_thresholdParam; }
    CUIParam* getThresholdEnabledParam() const noexcept { return m_thresholdEnabledParam; }

protected:
    // Value changes of the UI parameters reach onUIParamChanged; its error is logged.
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount) override;
    // One text per display channel of listener 0 into the out value list.
    [[nodiscard]] CError* exportChannelValues();

    bool m_isInverted = false;
    bool m_isMultibandDisplay = false;
    bool m_isThresholdInverse = false;
    bool m_hasThresholdBridge = false;
    bool m_isZeroBase = false;
    CTarget<CParamGroupSelector*> m_groupSelector;
    int32_t m_activeThresholdIndex = 0;
    CMap<int32_t, double> m_thresholds;
    double m_combinedPeak = -300.0;
    double m_combinedValue = -300.0;
    CUIParam* m_corrFreqsParam = nullptr; // a child, not owned
    CTarget<CObject*> m_freezeSource;
    bool m_isExportPeaks = false;
    bool m_isRawData = false;
    bool m_isSurroundCombo = false;
    bool m_isAlwaysShowAllChannels = false;
    CString m_outFormat;
    CTarget<CValueList*> m_outValueList;
    CUIParam* m_showAllChannelsParam = nullptr;  // a child, not owned
    CUIParam* m_thresholdParam = nullptr;        // a child, not owned
    CUIParam* m_thresholdEnabledParam = nullptr; // a child, not owned
    CValueList* m_channelNamesList = nullptr;    // not owned

private:
    // The active group of the group selector; 0 without one.
    int32_t activeGroup();
    // The UTF-8 bytes of the out format with a terminating zero.
    CByteBuffer m_outFormatBytes;
};

} // namespace ulm
