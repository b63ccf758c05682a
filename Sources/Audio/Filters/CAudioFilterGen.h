// Filter generators: objects of the shared description that turn a filter module's values and sample rate into a
// cascade of stages, each an IIR stage with its coefficients and kernel set or a set of FIR taps. Generators keep
// no state between calls, so one generator serves every module of every instance.
//
//   "audio:fltgen-rbj"     biquads of 11 second-order designs (low-pass, shelves, peaking, ...)
//   "audio:fltgen-hbf"     polyphase half-band low-pass from two allpass coefficient lists
//   "audio:fltgen-firlp"   Kaiser-windowed sinc low-pass taps
//   "audio:fltgen-serial"  runs its items' generators in turn with adjusted values
//   "audio:fltgen-array"   the generators a module chooses from by index
#pragma once

#include <cstdint>

#include "Audio/DCDAW/CDCDAWFilterKernels.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

// What a generator reads: values by name.
struct SFilterGenParams
{
    const CMap<CString, int32_t>* names = nullptr; // name -> value index
    const CArray<double, 8>* values = nullptr;
    const void* passThrough = nullptr; // handed on to nested generators, read by none
};

// One stage; list 1 then list 2 are the kernel's coefficients (FIR stages: the taps in list 1, no kernel set).
struct SFilterStage
{
    SFilterStage() = default;
    ~SFilterStage();
    SFilterStage(const SFilterStage&) = delete;
    SFilterStage& operator=(const SFilterStage&) = delete;

    const SFilterKernelSet* kernelSet = nullptr;
    CArray<double, 8> coeffs1;
    CArray<double, 8> coeffs2;
    double* joined = nullptr; // pool buffer a consumer may fill, released with the stage
    int32_t joinedCount = 0;
};

struct SFilterStageList
{
    uint32_t latency = 0; // samples; the FIR generator adds to it
    CPtrArray<SFilterStage> stages;

    // Latency 0, no stage.
    void clear() noexcept
    {
        latency = 0;
        stages.clear();
    }
};

class CAudioFilterGen : public CObject
{
public:
    // Appends zero or more stages and may raise the latency; missing or unusable inputs append nothing. The
    // context (may be null) gives the kernel sets; without it IIR stages have none.
    virtual void generate(SFilterStageList& list, const SFilterGenParams& params, CSampleBufferPool* context,
                          double sampleRate) const = 0;

protected:
    // The value of that name, false when the name is absent or its index is outside the values.
    static bool lookupValue(const SFilterGenParams& params, const CString& name, double& out);
    // A new stage with the kernel set of key (none without a context).
    static SFilterStage* appendStage(SFilterStageList& list, CSampleBufferPool* context, int32_t key);
};

// "audio:fltgen-rbj": "type" 0..10 and the flags "is-q", "is-type2", "is-inverted", "is-gain-q"; reads "freq"
// (Hz), "gain" (linear) and "bw".
class CAudioFilterRBJGen : public CAudioFilterGen
{
public:
    static CObject* create() { return new CAudioFilterRBJGen; }
    [[nodiscard]] CError* init() override;
    void generate(SFilterStageList& list, const SFilterGenParams& params, CSampleBufferPool* context,
                  double sampleRate) const override;

    // b0 b1 b2 a0 a1 a2 and the kernel kind (0 common .. 4 notch) of one design; public for the response tests.
    struct SDesign
    {
        double b[3];
        double a[3];
        int32_t kind;
    };
    SDesign design(double freq, double gain, double bw, double sampleRate) const noexcept;

    int32_t type() const noexcept { return m_type; }

private:
    int32_t m_type = 0;
    uint8_t m_isQ = 0;
    uint8_t m_isType2 = 0;
    uint8_t m_isInverted = 0;
    uint8_t m_isGainQ = 0;
};

// "audio:fltgen-hbf": lists "a" and "b" of 1 to 8 allpass coefficients each.
class CAudioFilterHBFGen : public CAudioFilterGen
{
public:
    static CObject* create() { return new CAudioFilterHBFGen; }
    [[nodiscard]] CError* init() override;
    void generate(SFilterStageList& list, const SFilterGenParams& params, CSampleBufferPool* context,
                  double sampleRate) const override;

    const CArray<double, 8>& listA() const noexcept { return m_a; }
    const CArray<double, 8>& listB() const noexcept { return m_b; }

private:
    CArray<double, 8> m_a;
    CArray<double, 8> m_b;
};

// "audio:fltgen-firlp": reads "length" (seconds), "freq" (Hz) and "beta".
class CAudioFilterFIRLPGen : public CAudioFilterGen
{
public:
    static constexpr int32_t kMaxTaps = 1 << 18;

    static CObject* create() { return new CAudioFilterFIRLPGen; }
    void generate(SFilterStageList& list, const SFilterGenParams& params, CSampleBufferPool* context,
                  double sampleRate) const override;

    // The modified Bessel function of order 0 by the polynomial approximations the window uses.
    static double besselI0(double x) noexcept;
};

class CAudioFilterSerialGenItem;

// "audio:fltgen-serial": its "audio:fltgen-serial-item" children in order.
class CAudioFilterSerialGen : public CAudioFilterGen
{
public:
    static CObject* create() { return new CAudioFilterSerialGen; }
    [[nodiscard]] CError* initChilds() override;
    void generate(SFilterStageList& list, const SFilterGenParams& params, CSampleBufferPool* context,
                  double sampleRate) const override;

    int32_t itemCount() const noexcept { return m_items.count(); }

private:
    CArray<CAudioFilterSerialGenItem*, 8> m_items;
};

// "audio:fltgen-serial-item": "fltgen" (required) with "adjust" factors and "adjust-pow" exponents by value
// index.
class CAudioFilterSerialGenItem : public CObject
{
public:
    static CObject* create() { return new CAudioFilterSerialGenItem; }
    [[nodiscard]] CError* init() override;

    // pow(v, exponent j) * factor j (1.0 where a list is shorter).
    double adjust(int32_t j, double v) const noexcept;
    CAudioFilterGen* generator() const noexcept { return m_generator; }
    const CArray<double, 8>& adjustList() const noexcept { return m_adjust; }
    const CArray<double, 8>& adjustPowList() const noexcept { return m_adjustPow; }

private:
    CAudioFilterGen* m_generator = nullptr;
    CArray<double, 8> m_adjust;
    CArray<double, 8> m_adjustPow;
};

class CAudioFilterGenArrayItem;

// "audio:fltgen-array": items by their "index"; the later of two items of one index wins.
class CAudioFilterGenArray : public CObject
{
public:
    static CObject* create() { return new CAudioFilterGenArray; }
    [[nodiscard]] CError* initChilds() override;

    // The generator at index; null for a negative index, one beyond the table or an empty slot.
    CAudioFilterGen* getGenerator(int32_t index) const noexcept;
    int32_t tableSize() const noexcept { return m_table.count(); }

private:
    CArray<CAudioFilterGenArrayItem*, 8> m_table;
};

// "audio:fltgen-array-item": "index" and "fltgen" (required); its parent must be an array.
class CAudioFilterGenArrayItem : public CObject
{
public:
    static CObject* create() { return new CAudioFilterGenArrayItem; }
    [[nodiscard]] CError* init() override;

    CAudioFilterGen* generator() const noexcept { return m_generator; }
    int32_t index() const noexcept { return m_index; }

private:
    CAudioFilterGen* m_generator = nullptr;
    int32_t m_index = 0;
};

// A comma-separated list of decimal numbers, empty pieces skipped; a piece that is not a number gives fallback.
void parseFilterCoeffList(const CString& text, CArray<double, 8>& out, double fallback);

} // namespace ulm
