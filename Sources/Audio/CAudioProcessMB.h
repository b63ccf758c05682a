// The multiband process of an "is-multiband" definition: each input port is split into frequency bands by a
// tree of filter processes, and one copy of the definition's own process (the band process) runs per band;
// the band processes are the output children.
//
// The band count is one more than the number of leading crossover frequencies (the frequency parameter) that
// lie below half the sample rate and do not decrease, at most the count parameter and at least 1. The filters
// come from three further definitions: "multiband-lp" (required), "multiband-hp" and "multiband-pre"
// (optional). With a high-pass stage the bands form a cascade (band 0 the low-pass of the input, each further
// band the low-pass of the previous high-pass, the last band that high-pass itself); without it every band but
// a lone one is a low-pass of the input. Ports named in "multiband-pt-ports" reach every band unfiltered.
// Every filter and band process gets its band number as index. Bands and filters are built and torn down on
// the audio thread inside update; a steady block allocates nothing and takes no lock.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParamStorage;

class CAudioProcessMB : public CAudioProcessBase
{
public:
    struct SBand : CPoolObject
    {
        ~SBand();
        uint32_t number = 0;
        bool last = false; // wired as the last band
        CArray<uint8_t, 16> ports; // 1 where the band is wired for that port identifier
        CArray<CAudioProcessBase*, 4> pre; // owned, by port identifier
        CArray<CAudioProcessBase*, 4> lp;  // owned
        CArray<CAudioProcessBase*, 4> hp;  // owned
        CAudioProcessBase* process = nullptr; // owned
    };

    CAudioProcessMB();
    ~CAudioProcessMB() override;

    [[nodiscard]] CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnect() override;

    // --- inspection ---
    int32_t bandCount() const noexcept { return m_bands.count(); }
    const SBand& bandAt(int32_t i) const noexcept { return *m_bands[i]; }
    const CArray<CAudioProcessBase*, 16>& sequence() const noexcept { return m_sequence; }
    const CArray<uint8_t, 16>& usedPorts() const noexcept { return m_used; }
    const CArray<int32_t, 4>& passThroughPorts() const noexcept { return m_passThrough; }
    const CAudioProcessDefBase* lowPassDef() const noexcept { return m_lpDef; }
    const CAudioProcessDefBase* highPassDef() const noexcept { return m_hpDef; }
    const CAudioProcessDefBase* preStageDef() const noexcept { return m_preDef; }
    // The band count that the current parameter values and sample rate give.
    int32_t wantedBandCount() const noexcept;

private:
    // The frequency list in place: count elements, value k at base[k x stride].
    struct SFrequencies
    {
        const double* base = nullptr;
        int32_t count = 0;
        int32_t stride = 1;
    };

    SFrequencies frequencies() const noexcept;
    CAudioProcessDefBase* optionalDef(const char* attribute) const;
    bool isPassThrough(uint32_t port) const noexcept;
    CAudioProcessBase* makeProcess(CAudioProcessDefBase* def, const CString& name, uint32_t index);
    void dropProcess(CAudioProcessBase*& process);
    void wire(SBand& band, uint32_t port);
    void unwire(SBand& band, uint32_t port);
    // Unwires the band's ports that used does not hold (unwire), wires those it holds newly (wire), then fits
    // the band's arrays to its flags.
    void syncPorts(SBand& band, const CArray<uint8_t, 16>& used, bool unwirePorts, bool wirePorts);
    void setBandCount(int32_t count);
    // False when memory is refused.
    bool addBand(bool last);
    void removeBand(SBand* band);
    void rebuildSequence();

    CString m_lpName, m_hpName, m_preName, m_bandName;
    const CAudioParamStorage* m_freqValues = nullptr;
    uint32_t m_freqMask = 0;
    const CAudioParamStorage* m_countValues = nullptr;
    uint32_t m_countMask = 0;
    CArray<CAudioProcessBase*, 16> m_sequence;
    CArray<uint8_t, 16> m_used;
    CArray<SBand*, 4> m_bands; // owned, band 0 first
    CAudioProcessDefBase* m_preDef = nullptr;
    CAudioProcessDefBase* m_lpDef = nullptr;
    CAudioProcessDefBase* m_hpDef = nullptr;
    CArray<int32_t, 4> m_passThrough;
    CArray<uint8_t, 16> m_none; // no used ports: unwires a whole band
};

} // namespace ulm
