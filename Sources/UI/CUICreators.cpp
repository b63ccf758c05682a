/*
 * Lists the creators of the interface layer as constant data and hands them to the class registry.
 * Each row ties a description tag to the function that makes the object and to the function that
 * fills its class record. The rows are split over eight lists, which one area object gathers under
 * the name "ui". The module's start-up passes that area to the registry through addUICreators,
 * while getUICreatorArea only lets a caller read it. Nothing here is changed at run time, so the
 * rows themselves need no locking.
 */
#include "UI/CUICreators.h"

#include "UI/CColorPicker.h"
#include "UI/CColorSwatch.h"
#include "UI/CControlArray.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynList.h"
#include "UI/CDynListPresets.h"
#include "UI/CDynListWhatsNew.h"
#include "UI/CDynamicPalette.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/CStateSwitch.h"
#include "UI/CStyle.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamConverter.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGraphLogLines.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CLevelMeterGraph.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CRulerArea.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CWinDrag.h"

namespace ulm {

namespace {

// One creator and one setup serve both view tags; each row still gets a class record of its own.
const CCreatorRow kRows1[] = {
    {"ui:control-array", &CControlArray::create, &CControlArray::setupClass},
    {"ui:last-check-date", &CLastCheckDate::create, &CLastCheckDate::setupClass},
    {"ui:multichange-display-item", &CView::create, &CView::setupClass},
    {"ui:selector-group-minimal2", &CSelectorGroupMinimal::create, &CSelectorGroupMinimal::setupClass},
    {"ui:status-line-controller", &CStatusLineController::create, &CFrame::setupClass},
    {"ui:update-timer", &CUpdateTimer::create, &CUpdateTimer::setupClass},
    {"ui:view-state", &CViewState::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// The create and setup functions of a row may come from different classes. The gradient row makes
// a CGradientBase but fills its record with CView's setup, so that record gets the bindings CView
// makes and no others from this row.
const CCreatorRow kRows2[] = {
    {"ui:button-ab", &CButtonAB::create, &CButtonAB::setupClass},
    {"ui:gradient-base", &CGradientBase::create, &CView::setupClass},
    {"ui:level-meter", &CLevelMeter::create, &CLevelMeter::setupClass},
    {"ui:param-bridge", &CParamBridge::create, &CParamBridge::setupClass},
    {"ui:quick-preset-selector", &CQuickPresetSelector::create, &CQuickPresetSelector::setupClass},
    {"ui:selector-scale", &CSelectorScale::create, &CSelectorScale::setupClass},
    {"ui:style", &CStyle::create, &CStyle::setupClass},
    {"ui:update-timer-group", &CUpdateTimerGroup::create, &CUpdateTimerGroup::setupClass},
    {"ui:viz-exchange", &CVizExchange::create, &CVizExchange::setupClass},
    {"", nullptr, nullptr},
};

// Neighbouring tags are spread over the lists: button-ab is in the second, button-base here and
// button-ok in the fourth. Search all eight before adding a tag, because the list it would sit in
// cannot be told from its name.
const CCreatorRow kRows3[] = {
    {"ui:button-base", &CButton::create, &CButton::setupClass},
    {"ui:dynamic-color", &CDynamicColor::create, &CDynamicColor::setupClass},
    {"ui:graph-log-lines", &CGraphLogLines::create, &CGraphLogLines::setupClass},
    {"ui:level-meter-base", &CLevelMeterBase::create, &CLevelMeterBase::setupClass},
    {"ui:readout", &CReadOut::create, &CReadOut::setupClass},
    {"ui:selector-shared-attr", &CSelectorSharedAttr::create, &CSelectorSharedAttr::setupClass},
    {"ui:textview", &CTextView::create, &CTextView::setupClass},
    {"ui:win-error-message", &CWinErrorMessage::create, &CWinErrorMessage::setupClass},
    {"", nullptr, nullptr},
};

// Two tags can share one class: the shadow row here and the frame-base row in the last list both
// use CFrame's creator and setup, so a change to either function reaches both tags.
const CCreatorRow kRows4[] = {
    {"ui:button-ok", &CButtonOK::create, &CButtonOK::setupClass},
    {"ui:dynamic-palette", &CDynamicPalette::create, &CObject::setupClass},
    {"ui:history", &CHistory::create, &CHistory::setupClass},
    {"ui:level-meter-graph", &CLevelMeterGraph::create, &CLevelMeterGraph::setupClass},
    {"ui:param-group-controller", &CParamGroupController::create, &CParamGroupController::setupClass},
    {"ui:readout-alt", &CReadOutAlt::create, &CReadOutAlt::setupClass},
    {"ui:shadow", &CFrame::create, &CFrame::setupClass},
    {"ui:value-list", &CValueListAudio::create, &CValueListAudio::setupClass},
    {"ui:window-closer", &CWindowCloser::create, &CWindowCloser::setupClass},
    {"", nullptr, nullptr},
};

// The lists differ in length, from seven to ten rows, and no count is passed along with them. The
// closing row with null functions marks the end, so a new row must go above it.
const CCreatorRow kRows5[] = {
    {"ui:caption", &CCaption::create, &CCaption::setupClass},
    {"ui:dynlist-presets", &CDynListPresets::create, &CDynListPresets::setupClass},
    {"ui:instance-preset-selector", &CInstancePresetSelector::create, &CInstancePresetSelector::setupClass},
    {"ui:level-meter-listener", &CLevelMeterListener::create, &CLevelMeterListener::setupClass},
    {"ui:param-group-selector", &CParamGroupSelector::create, &CParamGroupSelector::setupClass},
    {"ui:ruler", &CRuler::create, &CRuler::setupClass},
    {"ui:simple-slider", &CSimpleSlider::create, &CSimpleSlider::setupClass},
    {"ui:value-list-manual", &CValueList::create, &CValueList::setupClass},
    {"ui:window-drag", &CWinDrag::create, &CFrame::setupClass},
    {"", nullptr, nullptr},
};

// Rows stay in ascending byte order of the whole tag. A shorter tag goes before a longer one that
// begins with it, as "ui:view" in this list would before "ui:view-state". Insert a row at its
// sorted place, not at the end.
const CCreatorRow kRows6[] = {
    {"ui:color-fill", &CColorFill::create, &CView::setupClass},
    {"ui:dynlist-value-list", &CDynListValueList::create, &CDynListValueList::setupClass},
    {"ui:interval-timer", &CIntervalTimer::create, &CIntervalTimer::setupClass},
    {"ui:min-max", &CMinMax::create, &CMinMax::setupClass},
    {"ui:picture", &CPicture::create, &CView::setupClass},
    {"ui:ruler-area", &CRulerArea::create, &CView::setupClass},
    {"ui:spotlight-base", &CSpotlightBase::create, &CView::setupClass},
    {"ui:ui-param", &CUIParam::create, &CUIParam::setupClass},
    {"ui:view", &CView::create, &CView::setupClass},
    {"ui:window-opener", &CWindowOpener::create, &CWindowOpener::setupClass},
    {"", nullptr, nullptr},
};

// Rows that name CObject's setup, such as the whats-new list and the view colour slot here, get
// just the base bindings. If such a class gains attributes or events of its own, its row has to
// name the new setup function too, or they stay unbound.
const CCreatorRow kRows7[] = {
    {"ui:color-picker", &CColorPicker::create, &CColorPicker::setupClass},
    {"ui:dynlist-whats-new", &CDynListWhatsNew::create, &CObject::setupClass},
    {"ui:knob", &CKnob::create, &CKnob::setupClass},
    {"ui:mouse-move-notifier", &CMouseMoveNotifier::create, &CView::setupClass},
    {"ui:plugin-control", &CPluginControl::create, &CPluginControl::setupClass},
    {"ui:scroller-bar", &CScrollerBar::create, &CScrollerBar::setupClass},
    {"ui:ui-param-controller", &CUIParamController::create, &CUIParamController::setupClass},
    {"ui:view-color-slot", &CViewColorSlot::create, &CObject::setupClass},
    {"ui:window-renderer", &CWindowRenderer::create, &CWindowRenderer::setupClass},
    {"", nullptr, nullptr},
};

// The tag is the text by which descriptions name a class, so renaming one here also means changing
// the descriptions that use it. The C++ class behind a tag can be swapped without touching them.
const CCreatorRow kRows8[] = {
    {"ui:color-swatch", &CColorSwatch::create, &CObject::setupClass},
    {"ui:frame-base", &CFrame::create, &CFrame::setupClass},
    {"ui:knob-labels", &CKnobLabels::create, &CKnobLabels::setupClass},
    {"ui:multichange-display", &CMultiChangeDisplay::create, &CMultiChangeDisplay::setupClass},
    {"ui:preset-manager", &CPresetManager::create, &CPresetManager::setupClass},
    {"ui:selector-fps", &CSelectorFPS::create, &CSelectorFPS::setupClass},
    {"ui:state-switch", &CStateSwitch::create, &CObject::setupClass},
    {"ui:ui-param-converter", &CUIParamConverter::create, &CObject::setupClass},
    {"ui:view-command", &CViewCommand::create, &CObject::setupClass},
    {"ui:window-shared-data", &CWindowSharedData::create, &CWindowSharedData::setupClass},
    {"", nullptr, nullptr},
};

// The position in this array is all that ties a list to one of the eight tables, since neither the
// rows nor the area carry a table number. Swapping two lists would compile without complaint.
const CCreatorArea kUIArea = {"ui", {kRows1, kRows2, kRows3, kRows4, kRows5, kRows6, kRows7, kRows8}};

} // namespace

// Returns a reference to constant static data, so it stays valid for as long as the module is
// loaded and the caller has nothing to free.
const CCreatorArea& getUICreatorArea() noexcept
{
    return kUIArea;
}

CError* addUICreators()
{
    // The registry's error, if there is one, goes back as it came, with no context added. The
    // caller has to check it before relying on the tags.
    return CClassRegistry::addArea(kUIArea);
}

} // namespace ulm
