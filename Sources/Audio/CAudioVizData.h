// Visualisation packets: one measurement a DSP module publishes for the editor. A packet is made on the audio
// thread, queued by the visualisation collector, written into the reply of "request-viz-data" and rebuilt on
// the editor's side by createFromStream.
//
// Stream form, little-endian, no padding: the header (u32 channel, u32 group, u32 band, f64 time, u32 export
// slot; 24 bytes) and the body of the class. In a stream each packet is one item: u32 type, u32 size, then the
// stream form.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace ulm {

class CError;
class CInputStream;
class COutputStream;

class CAudioVizData : public CCheckedObject
{
public:
    static constexpr uint32_t kTypeMeter = 0;
    static constexpr uint32_t kTypeInfo = 1;
    static constexpr uint32_t kTypeHeader = 2;
    static constexpr uint32_t kTypeSpectrum = 3;
    static constexpr uint32_t kTypeVScope = 4;
    // The export slot of a packet that belongs to the instance itself.
    static constexpr uint32_t kOwnSlot = 0xFFFFFFFFu;
    static constexpr uint32_t kHeaderSize = 24;

    CAudioVizData() noexcept = default;
    ~CAudioVizData() override = default;
    CAudioVizData(const CAudioVizData&) = delete;
    CAudioVizData& operator=(const CAudioVizData&) = delete;

    // The stream form: header, then the body of the class. The first stream error ends it.
    virtual CError* write(COutputStream& out) const;
    // Reads the stream form into this packet, field by field.
    virtual CError* read(CInputStream& in);

    // Reads one item and makes the packet of its type. Types without a class of their own (2, 5 and above)
    // are skipped by their size and leave the holder empty. On an error the holder keeps what it held.
    static CError* createFromStream(CInputStream& in, CAudioVizData*& holder);

    // A deep copy with one reference and no release link; a type without a class gives a header-only packet.
    CAudioVizData* clone() const;

    // Takes in the figures of an earlier packet from the same producer that its reader lost (pushed out of a
    // full queue, refused by a slot), as the packet's kind keeps them, so that a peak still reaches the reader.
    // Kinds whose figures are not peaks keep their own.
    virtual void foldLost(const CAudioVizData& lost) noexcept;
    // Same kind, channel, group and band: figures of one producer, which fold into each other.
    bool sameProducer(const CAudioVizData& other) const noexcept
    {
        return type == other.type && channel == other.channel && group == other.group && band == other.band;
    }

    void addRef() noexcept { ++refCount; }
    // Deletes the packet on its last reference.
    void release() noexcept;

    uint32_t type = kTypeHeader;
    uint32_t channel = 0;
    uint32_t group = 0;
    uint32_t band = 0;
    double time = 0.0;
    uint32_t exportSlot = 0;
    uint32_t refCount = 1;
    // Chains packets to be deleted once a lock is released.
    CAudioVizData* releaseLink = nullptr;

protected:
    void copyHeader(const CAudioVizData& from) noexcept;
};

class CAudioVizDataMeter : public CAudioVizData
{
public:
    // How a value of a lost packet joins the next one's: the newest reading stands (a running level already
    // holds what came before), or the larger or the smaller one is kept (a held extreme in its own sense).
    enum class EFold : uint8_t
    {
        kNewest,
        kLarger,
        kSmaller,
    };
    struct SFold
    {
        EFold value1 = EFold::kLarger;
        EFold value2 = EFold::kLarger;
    };
    static double foldValue(EFold rule, double newer, double lost) noexcept;

    CAudioVizDataMeter() noexcept { type = kTypeMeter; }
    // A new packet; on an audio thread only from blocks the pool holds or set aside (null when there are none),
    // so that making one never waits for the system heap there. The main side's top-ups refill what it took.
    static CAudioVizDataMeter* create() noexcept
    {
        void* block = CUlmMemAllocator::pool().allocateNoHeap(sizeof(CAudioVizDataMeter));
        return block ? new (block) CAudioVizDataMeter : nullptr;
    }
    CError* write(COutputStream& out) const override;
    CError* read(CInputStream& in) override;
    // By this packet's rules (the newer packet's producer knows what its values mean now).
    void foldLost(const CAudioVizData& lost) noexcept override;

    double value1 = 0.0;
    double value2 = 0.0;
    // Set by the producer; not part of the stream form.
    SFold fold;
};

class CAudioVizDataInfo : public CAudioVizData
{
public:
    CAudioVizDataInfo() noexcept { type = kTypeInfo; }
    CError* write(COutputStream& out) const override;
    CError* read(CInputStream& in) override;

    CString text;
    uint32_t value = 0;
};

class CAudioVizDataSpectrum : public CAudioVizData
{
public:
    CAudioVizDataSpectrum() noexcept { type = kTypeSpectrum; }
    CError* write(COutputStream& out) const override;
    CError* read(CInputStream& in) override;

    CArray<double, 8> values;
    // Carried as they are.
    double extra1 = 0.0;
    uint32_t extra2 = 0;
    uint32_t extra3 = 0;
    double extra4 = 0.0;
    uint32_t extra5 = 0;
};

class CAudioVizDataVScope : public CAudioVizData
{
public:
    CAudioVizDataVScope() noexcept { type = kTypeVScope; }
    CError* write(COutputStream& out) const override;
    CError* read(CInputStream& in) override;

    // Recomputes the grid starts from the sides. With reallocate the cells become the sum of the squared
    // sides, all zero. A grid that would reach past the cells gets no start (null).
    void layout(bool reallocate);

    CArray<uint32_t, 16> cells;
    CArray<int32_t, 16> sides;
    CArray<uint32_t*, 8> gridStarts;
    CArray<uint32_t, 16> laidOutSides;
};

} // namespace ulm
