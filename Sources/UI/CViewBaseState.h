// Second layer of every view: view states and the commands bound to them. The state record is created when
// a view first needs one; until then the state events succeed without effect.
//
// Threads: the editor thread only; no lock.
#pragma once

#include "UI/CViewBasePlacement.h"

namespace ulm {

struct SViewStateData;
class CViewCommand;
class CViewState;
struct SViewAttrAnimation;
struct SViewStateLook;

class CViewBaseState : public CViewBasePlacement
{
public:
    CViewBaseState() = default;
    ~CViewBaseState() override;

    static void setupClass(CClassRecord& record);

    // A view with a "color-state", an "image-set-range" or "has-view-states" gets its state record here, with
    // the base look from the first two.
    [[nodiscard]] CError* init() override;
    // Applies the states once the children have registered theirs.
    [[nodiscard]] CError* initChilds() override;

    // The state record, created on first use.
    SViewStateData& createStateData();
    // Binds command to eventName once; unbinding drops the event's list when it empties.
    void addViewCommand(const CString& eventName, CViewCommand* command);
    void removeViewCommand(const CString& eventName, CViewCommand* command);
    // Runs the commands bound to eventName in binding order with the triggering event's parameters (or none);
    // the first error stops the run.
    [[nodiscard]] CError* runCommand(const CString& eventName, CAttributeMap* params);
    // Blank-separated state names become active or inactive; toggleStates unsets name when the whole text is an
    // active state, else sets its pieces. Nothing happens without a state record.
    [[nodiscard]] virtual CError* setStates(const CString& names, bool instant);
    [[nodiscard]] virtual CError* unsetStates(const CString& names, bool instant);
    [[nodiscard]] virtual CError* toggleStates(const CString& name, bool instant);
    bool isStateActive(const CString& name) const;
    // Registers state under name and records the view's current values of what it overrides as base values.
    [[nodiscard]] CError* registerViewState(const CString& name, CViewState* state);
    void removeViewState(const CString& name);
    // out := the state's durations and overrides by name; an empty "state-attrs" or a reserved name in it fails.
    [[nodiscard]] CError* addViewState(CViewState* state, CAttributeMap& out);
    // Recomputes the overridden attributes from the base values and the active states (names ascending) and
    // writes them: the look attributes through a morph, "opacity", "width" and "height" eased over the
    // duration, the rest at once. Instant makes every transition immediate.
    [[nodiscard]] CError* applyStates(bool instant);
    // Morphs towards look; a step in progress finishes first. "state-ready" runs once nothing moves.
    [[nodiscard]] CError* setMorphTarget(const SViewStateLook& look, double morphDuration);
    void advanceMorph();
    [[nodiscard]] CError* startAttrAnimation(SViewAttrAnimation& record, const CString& name, const CString& text,
                                             double duration);
    [[nodiscard]] CError* advanceAttrAnimations();
    [[nodiscard]] CError* stepAttrAnimation(SViewAttrAnimation& record);

    // Seconds of the current frame.
    virtual double getCurrentTime() { return 0.0; }

    // The window's "render" ticks run the view's own event handlerEvent, once per tick however often it is asked.
    // Transitions, gradient animation and controls share one listener (the object model keeps one per sender and
    // event), whose handler is "timer": each tick runs the handlers asked for, in the order they were asked, and
    // the last one to go drops the listener.
    void listenWindowRender(const CString& handlerEvent);
    void unlistenWindowRender(const CString& handlerEvent);
    [[nodiscard]] virtual CError* onSetState(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onTimer();
    [[nodiscard]] virtual CError* onUnsetState(CAttributeMap& arguments);

    SViewStateData* stateData = nullptr;

private:
    CPtrArray<CString> m_renderHandlers;
    CString m_renderSource; // the window listened to
    // While something moves, frame ticks ("render" of the window) reach onTimer; otherwise "state-ready" runs.
    [[nodiscard]] CError* finishTransition();
    // One frame of the morph and the eased attributes; "state-ready" once nothing moves.
    [[nodiscard]] CError* advanceTransitions();
    // "NN.NNNN%" when the animation started from a percentage, else the number.
    [[nodiscard]] CError* writeAnimated(const SViewAttrAnimation& record);
};

} // namespace ulm
