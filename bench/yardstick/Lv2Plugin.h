// A minimal LV2 host for yardstick benchmarks: one plug-in instance found by URI through lilv, its control ports
// at their defaults (settable by symbol), its audio ports pointed at the caller's buffers every block, and empty
// atom sequences on its atom ports. Linked into benchmarks only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace benchlv2 {

class Plugin
{
public:
    // Null with a message when lilv finds no such plug-in or it does not instantiate.
    static std::unique_ptr<Plugin> load(const std::string& uri, double sampleRate, uint32_t maxBlock,
                                        std::string& error);
    ~Plugin();

    const std::string& name() const;
    // Sets an input control port by symbol; false when there is none.
    bool setControl(const std::string& symbol, float value);
    // One block: as many pointers as the plug-in has audio inputs and outputs, in port order.
    void run(const float* const* in, float* const* out, uint32_t frames);

private:
    Plugin();
    struct SState;
    std::unique_ptr<SState> m_state;
};

} // namespace benchlv2
