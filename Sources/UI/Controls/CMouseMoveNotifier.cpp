/*
 * Turns the mouse callbacks of one view into named events on up to two other views. Once init has
 * read the configuration, each callback only hands its slot, and its arguments if it has them, to
 * forward, which does the sending. The slot number ties the parts together, since it indexes both
 * the built-in event names and the configured ones.
 */
#include "UI/Controls/CMouseMoveNotifier.h"

#include "Core/CAttribute.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CMouseMoveNotifier";

} // namespace

// The order must match ESlot, because forward indexes this table with the enum. kMove is 7, so
// kEvents[7] must stay "mouse-move", and init then reads the configured name for that slot from
// the attribute "mouse-move-event".
const char* const CMouseMoveNotifier::kEvents[kEventCount] = {
    "mouse-cancel",  "mouse-cancel-r", "mouse-enter",     "mouse-enter-top", "mouse-exit",
    "mouse-exit-top", "mouse-top-exit", "mouse-move",      "mouse-press",     "mouse-press-r",
    "mouse-release", "mouse-release-r", "mouse-wheel",     "mouse-xbutton-press", "mouse-xbutton-release"};

CObject* CMouseMoveNotifier::create() { return new CMouseMoveNotifier; }

CMouseMoveNotifier::CMouseMoveNotifier() = default;

CMouseMoveNotifier::~CMouseMoveNotifier()
{
    m_targetView.reset();
}

CError* CMouseMoveNotifier::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A null m_parent is how forward knows that nothing goes to the parent; it does not look at
    // the attribute again.
    m_parent = getAttrBool("is-send-to-parent") ? getParentCView() : nullptr;
    for (int32_t slot = 0; slot < kEventCount; ++slot)
        m_names[slot] = getAttrString(CString(kEvents[slot]) + "-event");
    m_targetView.init(this, CString(), CString(), nullptr, CString("target-view"));
    return nullptr;
}

CError* CMouseMoveNotifier::forward(ESlot slot, CAttributeMap* arguments)
{
    if (m_parent)
    {
        const CString name(kEvents[slot]);
        CError* error = arguments ? m_parent->runEvent(name, *arguments) : m_parent->runEvent(name);
        if (error)
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    // The parent has been served before this test, so an event without a configured name still
    // reaches it.
    const CString& name = m_names[slot];
    if (name.isEmpty())
        return nullptr;
    // A target that does not resolve drops the event without an error.
    if (CView* target = m_targetView.resolve())
    {
        CError* error = arguments ? target->runEvent(name, *arguments) : target->runEvent(name);
        if (error)
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

CError* CMouseMoveNotifier::onMouseCancel() { return forward(kCancel, nullptr); }
CError* CMouseMoveNotifier::onMouseCancelR() { return forward(kCancelR, nullptr); }
CError* CMouseMoveNotifier::onMouseEnter() { return forward(kEnter, nullptr); }
CError* CMouseMoveNotifier::onMouseEnterTop() { return forward(kEnterTop, nullptr); }
CError* CMouseMoveNotifier::onMouseExit() { return forward(kExit, nullptr); }
CError* CMouseMoveNotifier::onMouseExitTop() { return forward(kExitTop, nullptr); }
CError* CMouseMoveNotifier::onMouseTopExit() { return forward(kTopExit, nullptr); }
CError* CMouseMoveNotifier::onMouseMove(CAttributeMap& arguments) { return forward(kMove, &arguments); }
CError* CMouseMoveNotifier::onMousePress(CAttributeMap& arguments) { return forward(kPress, &arguments); }
CError* CMouseMoveNotifier::onMousePressR(CAttributeMap& arguments) { return forward(kPressR, &arguments); }
CError* CMouseMoveNotifier::onMouseRelease(CAttributeMap& arguments) { return forward(kRelease, &arguments); }
CError* CMouseMoveNotifier::onMouseReleaseR(CAttributeMap& arguments) { return forward(kReleaseR, &arguments); }
CError* CMouseMoveNotifier::onMouseWheel(CAttributeMap& arguments) { return forward(kWheel, &arguments); }
CError* CMouseMoveNotifier::onMouseXbuttonPress(CAttributeMap& arguments) { return forward(kXbuttonPress, &arguments); }
CError* CMouseMoveNotifier::onMouseXbuttonRelease(CAttributeMap& arguments)
{
    return forward(kXbuttonRelease, &arguments);
}

} // namespace ulm
