// What a level-meter listener reports to: its parent view. The owner keeps the listeners (its listener
// children, in child order), the accept-single-band filter, the always-show-all-channels flag and the two
// combination modes ("combo-mode" for RMS values, "combo-mode-peak" for peaks), and is told of channel and band
// changes, levels and raw packets. A band or channel of -1 in a report means "all" (a reset).
//
// Threads: the editor thread only; no lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace ulm {

class CError;
class CLevelMeterListener;
class CObject;

class CLevelMeterListenerOwner : public CCheckedObject
{
public:
    CLevelMeterListenerOwner() = default;
    ~CLevelMeterListenerOwner() override = default;

    // The code of a combination word ("sum", "max", "min", "avg", "rms"; exact case), -1 for another text.
    static int32_t parseComboMode(const CString& word);

    // Reads view's combination modes and, with "use-channel-routing", its channel lists, then attaches every
    // listener child of view. Called by the owner view's initChilds once its children exist.
    [[nodiscard]] CError* init(CObject& view);

    // The owner's reports; the defaults do nothing.
    [[nodiscard]] virtual CError* onListenerChannelsUpdate();
    virtual void onListenerUpdate(int32_t listenerIndex, int32_t band, double time);
    virtual void onListenerLevels(int32_t listenerIndex, int32_t channel, double time);
    virtual void onListenerRawData(int32_t listenerIndex, int32_t channel, double time, double rms, double peak);
    virtual bool isInverted() const;
    virtual bool isMultibandDisplay() const;
    virtual bool isRawData() const;
    virtual bool isAlwaysShowAllChannels() const;
    virtual bool isZeroBase() const;
    virtual void onListenerChannelCountChanged(int32_t listenerIndex);
    virtual void onListenerGroupUpdate();

    // A listener leaving the tree.
    void forgetListener(const CLevelMeterListener* listener);

    const CArray<CLevelMeterListener*, 8>& getListeners() const noexcept { return listeners; }

    // -1: every band; n >= 0: only band n, stored as band 0.
    int32_t acceptSingleBand = -1;
    bool alwaysShowAllChannels = false;
    // Set by the listeners when a channel or band count may have changed; cleared by the view after layout.
    bool channelsChanged = true;
    int32_t comboMode = 0;
    int32_t comboModePeak = 1;

protected:
    CArray<CLevelMeterListener*, 8> listeners; // children of the view, not owned
};

} // namespace ulm
