// "audio:modRouter": maps channels between the host's numbering and the internal channels, gives each routed
// channel its group and reports the channel count of every group.
//
// Input form: host channel k feeds internal channel routing[k] - 1; several host channels on one internal
// channel are averaged. Output form: host output e takes internal channel routing[e] - 1, unscaled. Values
// below 1 or above 16 route nothing; groups are clamped into 0..7.
#pragma once

#include <cstdint>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/Processes/CAudioModuleFamily.h"

namespace ulm {

class CAudioParam;
class CAudioParamStorage;

class CModRouter : public CAudioProcessBase
{
public:
    static constexpr int32_t kMaxRoutes = kPortChannels;
    static constexpr int32_t kGroups = 8;

    struct SRoute
    {
        uint32_t code = 0; // the output channel
        uint32_t group = 0;
        int32_t sourceCount = 0;
        SChannelRecord* sources[kPortChannels] = {}; // addresses of port 0's slots
    };

    [[nodiscard]] CError* init() override;
    void bindParams() override;
    void update() override;
    void process() override;

    void rebuildRoutes();

    // --- inspection ---
    bool isOutput() const noexcept { return m_output; }
    int32_t routeCount() const noexcept { return m_routeCount; }
    const SRoute& routeAt(int32_t i) const noexcept { return m_routes[i]; }
    int32_t publishedCount(int32_t group) const noexcept { return m_published[group]; }
    const CAudioParam* countsParam() const noexcept { return m_counts; }

private:
    // Sets a group's count on the main side, where the collector delivers what the audio thread published. The
    // router lives as long as the graph, whose teardown stops the delivery first.
    void setCount(uint32_t group, double count);

    SRoute* routeFor(uint32_t code);
    // A count that moved goes to the counts parameter: at once off the audio thread, through the collector's
    // reserved notice queue on it (no lock there).
    void publishCounts();
    COwnerCall<CModRouter, &CModRouter::setCount> m_countsCall{this};

    const CAudioParamStorage* m_routing = nullptr;
    uint32_t m_routingMask = 0;
    const CAudioParamStorage* m_grouping = nullptr;
    uint32_t m_groupingMask = 0;
    bool m_output = false;
    SRoute m_routes[kMaxRoutes];
    int32_t m_routeCount = 0;
    // Single-source routes are handed on before the averaged ones.
    int32_t m_order[kMaxRoutes] = {};
    CAudioParam* m_counts = nullptr;
    int32_t m_published[kGroups] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

class CModRouterDef : public CAudioModuleFamilyDef<CModRouterDef, CModRouter>
{
};

} // namespace ulm
