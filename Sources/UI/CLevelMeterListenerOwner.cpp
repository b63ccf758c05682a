/*
 * Connects a meter view to its listener children. init reads the two combination modes, looks up
 * the optional channel lists and hands each listener its index and those lists; from then on the
 * listeners call the virtual reports, which a view overrides as needed. The modes and filter
 * fields are read by the listeners on each packet, so a change takes effect with the next one.
 */
#include "UI/CLevelMeterListenerOwner.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CLevelMeterListenerOwner";

} // namespace

int32_t CLevelMeterListenerOwner::parseComboMode(const CString& word)
{
    // The position is the code, so the order must match CLevelMeterListener::EComboMode: "avg" is
    // at index 3, which is kComboAvg.
    static const char* const kWords[] = {"sum", "max", "min", "avg", "rms"};
    for (int32_t code = 0; code < 5; ++code)
        if (word == kWords[code])
            return code;
    return -1;
}

CError* CLevelMeterListenerOwner::init(CObject& view)
{
    channelsChanged = true;
    const int32_t mode = parseComboMode(view.getAttrString("combo-mode"));
    // An unknown word stops init before any listener is attached.
    if (mode < 0)
        return ULM_ERROR(nullptr, kUnit, view.getFullName(),
                         "@ulmstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode.");
    comboMode = mode;
    const int32_t peakMode = parseComboMode(view.getAttrString("combo-mode-peak"));
    if (peakMode < 0)
        return ULM_ERROR(nullptr, kUnit, view.getFullName(),
                         "@ulmstr_CLevelMeterBase_init_InvalidComboModePeak Invalid peak combo mode.");
    comboModePeak = peakMode;

    CValueList* channels = nullptr;
    CValueList* inLabels = nullptr;
    // Without routing both lists stay null, and listeners match display and audio channels by
    // equal index.
    if (view.getAttrBool("use-channel-routing"))
    {
        if (CError* error = view.findObjectByAttr(channels, CString("audio-channels-list"), false))
            return ULM_ERROR_PASS(error, kUnit, view.getFullName());
        if (CError* error = view.findObjectByAttr(inLabels, CString("audio-in-channel-labels"), false))
            return ULM_ERROR_PASS(error, kUnit, view.getFullName());
    }

    // Emptied first so that a second init doesn't list a child twice.
    listeners.clear();
    for (CObject* child : view.getChildren())
        if (auto* listener = dynamic_cast<CLevelMeterListener*>(child))
        {
            // Added before attachOwner, which may reset the listener and report at once under this
            // index.
            listeners.add(listener);
            listener->attachOwner(listeners.count() - 1, channels, inLabels);
        }
    return nullptr;
}

// Called from the listener's detachFromParent; the pointer is compared, not followed. Going
// backwards keeps removeAt from shifting an entry past the loop.
void CLevelMeterListenerOwner::forgetListener(const CLevelMeterListener* listener)
{
    for (int32_t i = listeners.count() - 1; i >= 0; --i)
        if (listeners[i] == listener)
            listeners.removeAt(i);
}

// Null means success. The listener's timer handler passes an error on, while its packet and reset
// paths log it.
CError* CLevelMeterListenerOwner::onListenerChannelsUpdate()
{
    return nullptr;
}

void CLevelMeterListenerOwner::onListenerUpdate(int32_t, int32_t, double) {}

void CLevelMeterListenerOwner::onListenerLevels(int32_t, int32_t, double) {}

void CLevelMeterListenerOwner::onListenerRawData(int32_t, int32_t, double, double, double) {}

bool CLevelMeterListenerOwner::isInverted() const
{
    return false;
}

bool CLevelMeterListenerOwner::isMultibandDisplay() const
{
    return false;
}

// False makes listeners store channel levels in dB; true keeps them linear.
bool CLevelMeterListenerOwner::isRawData() const
{
    return false;
}

bool CLevelMeterListenerOwner::isAlwaysShowAllChannels() const
{
    return alwaysShowAllChannels;
}

bool CLevelMeterListenerOwner::isZeroBase() const
{
    return false;
}

void CLevelMeterListenerOwner::onListenerChannelCountChanged(int32_t) {}

void CLevelMeterListenerOwner::onListenerGroupUpdate() {}

} // namespace ulm
