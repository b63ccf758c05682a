// "ui:mouse-move-notifier": a view laid over another that re-sends the mouse events it receives. Each of the
// fifteen events can go, under the name configured in "<event>-event", to the view named by "target-view", and
// with "is-send-to-parent" every event also goes unchanged to the parent view first. A label over a button
// thus clicks the button; a read-out tells the view around it when the pointer enters and leaves. Everything
// is read once, at init; the events' arguments reach both receivers unchanged.
//
// Threads: the editor thread only (input routing); no lock.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CMouseMoveNotifier : public CView
{
public:
    // The events in slot order; names[i] is sent for kEvents[i].
    static constexpr int32_t kEventCount = 15;
    static const char* const kEvents[kEventCount];

    CMouseMoveNotifier();
    ~CMouseMoveNotifier() override;

    static CObject* create();

    [[nodiscard]] CError* init() override;

    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseCancelR() override;
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseEnterTop() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseExitTop() override;
    [[nodiscard]] CError* onMouseTopExit() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePressR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseReleaseR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseWheel(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseXbuttonPress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseXbuttonRelease(CAttributeMap& arguments) override;

    const CString& eventName(int32_t slot) const noexcept { return m_names[slot]; }
    CView* getForwardParent() const noexcept { return m_parent; }

private:
    enum ESlot : int32_t
    {
        kCancel,
        kCancelR,
        kEnter,
        kEnterTop,
        kExit,
        kExitTop,
        kTopExit,
        kMove,
        kPress,
        kPressR,
        kRelease,
        kReleaseR,
        kWheel,
        kXbuttonPress,
        kXbuttonRelease
    };

    // The parent first (under the event's own name), then the target under the configured name; the first
    // error ends it. arguments null: an event without data.
    CError* forward(ESlot slot, CAttributeMap* arguments);

    CString m_names[kEventCount];
    CView* m_parent = nullptr;
    CTarget<CView*> m_targetView;
};

} // namespace ulm
