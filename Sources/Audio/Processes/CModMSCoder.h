// "audio:modMSCoder": pairs of internal channels coded into mid and side or back. The first two channels with
// the same "pairs" value (1..4) form a pair: mid on the first, side on the second; every other channel passes.
#pragma once

#include <cstdint>

#include "Audio/Processes/CAudioModuleFamily.h"

namespace ulm {

class CAudioParamStorage;

class CModMSCoder : public CAudioProcessBase
{
public:
    using Coder = void (*)(const double* a, const double* b, double* x, double* y, uint32_t n);

    struct SPair
    {
        uint32_t id = 0; // pair value - 1
        uint32_t first = 0;
        uint32_t second = 0xFFFFFFFFu;
        uint32_t firstCode = 0;
        uint32_t secondCode = 0;
    };

    // x = (a + b) / 2, y = (a - b) / 2, as y = (b - a) * (-0.5), x = b + y.
    static void encode(const double* a, const double* b, double* x, double* y, uint32_t n) noexcept;
    // x = a + b, y = a - b.
    static void decode(const double* a, const double* b, double* x, double* y, uint32_t n) noexcept;

    void bindParams() override;
    void update() override;
    void process() override;

    // Pairs in slot order of port 0; channels of incomplete pairs pass. "bypass" on: everything passes.
    void rebuildPairs();

    // --- inspection ---
    Coder coder() const noexcept { return m_coder; }
    uint32_t pairCount() const noexcept { return m_pairCount; }
    const SPair& pairAt(uint32_t i) const noexcept { return m_pairs[i]; }
    uint32_t passCount() const noexcept { return m_passCount; }

private:
    static constexpr uint32_t kMax = uint32_t(kPortChannels);

    const CAudioParamStorage* m_pairsValues = nullptr;
    uint32_t m_pairsMask = 0;
    const CAudioParamStorage* m_modeValues = nullptr;
    uint32_t m_modeMask = 0;
    const CAudioParamStorage* m_bypassValues = nullptr;
    uint32_t m_bypassMask = 0;
    // A definition without "mode" never sees it change: it codes as the encoder.
    Coder m_coder = &encode;
    SPair m_pairs[kMax];
    uint32_t m_pairCount = 0;
    uint32_t m_pass[kMax] = {};
    uint32_t m_passCount = 0;
};

class CModMSCoderDef : public CAudioModuleFamilyDef<CModMSCoderDef, CModMSCoder>
{
};

} // namespace ulm
