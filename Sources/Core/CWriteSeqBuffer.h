// Output buffers: CWriteSeqBuffer assembles a record in memory piece by piece in a chain of segments and
// hands it out whole; COutputBufStream gathers small writes in front of another output stream.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CStream.h"

namespace ulm
{

class CByteBuffer;

class CWriteSeqBuffer : public COutputStream
{
public:
    static constexpr uint32_t kInlineSegment = 1024;
    static constexpr uint32_t kSmallSegment = 2048;
    static constexpr uint32_t kLargeSegment = 32768;
    // Segments are small while the list holds fewer records than this.
    static constexpr int32_t kSmallSegmentRecords = 6;

    CWriteSeqBuffer() noexcept;
    ~CWriteSeqBuffer() override;
    CWriteSeqBuffer(const CWriteSeqBuffer&) = delete;
    CWriteSeqBuffer& operator=(const CWriteSeqBuffer&) = delete;

    using COutputStream::writeUtf8;
    // Appends; fails only when the total would pass 4 GB.
    CError* write(const void* bytes, uint32_t count) override;
    // Appends the UTF-8 form; a multi-byte sequence is never split across segments.
    CError* writeUtf8(const uint8_t* text, bool terminate) override;
    CError* writeUtf8(const uint32_t* text, bool terminate) override;

    uint32_t getSize() const noexcept;
    // Moves the whole contents into out and returns to the constructed state.
    void getContents(CByteBuffer& out);
    // One write per segment; the buffer is unchanged. The first error of the target ends it.
    CError* writeTo(COutputStream& target) const;
    // Copies the contents to memory with room for getSize() bytes.
    void copyTo(void* destination) const noexcept;
    // Writes the contents to the process's standard output.
    void printToStdout() const noexcept;
    // Frees every segment but the inline one.
    void reset() noexcept;

    // Segments in use and the capacity of the last, for inspection.
    int32_t segmentCount() const noexcept { return m_segments.count(); }
    uint32_t segmentCapacity() const noexcept { return m_segmentSize; }

private:
    struct SSegment
    {
        uint8_t* data;
        uint32_t used; // not kept for the last segment: segment size minus free
    };

    template <class Unit> CError* encode(const Unit* text, bool terminate);
    // Closes the current segment with `used` bytes and opens one for at least `need` bytes.
    void openSegment(uint32_t used, uint32_t need);
    uint32_t nextCapacity(uint32_t need) const noexcept;
    template <class F> void forEachSegment(F&& f) const;

    uint64_t m_closed = 0; // bytes in every segment but the last
    uint32_t m_segmentSize;
    uint32_t m_free;
    uint8_t* m_write;
    CArray<SSegment, 8> m_segments;
    uint8_t m_first[kInlineSegment];
};

class COutputBufStream : public COutputStream
{
public:
    static constexpr uint32_t kBufferSize = 32768;

    COutputBufStream() noexcept = default;
    // Flushes; an error of that flush is logged and dropped.
    ~COutputBufStream() override;
    COutputBufStream(const COutputBufStream&) = delete;
    COutputBufStream& operator=(const COutputBufStream&) = delete;

    // Attaches the target (not owned). Fails while bytes of an earlier target still wait for a flush.
    CError* open(COutputStream* target);
    // Writes the waiting bytes to the target. The bytes of a failed flush are dropped.
    CError* flush();

    using COutputStream::writeUtf8;
    CError* write(const void* bytes, uint32_t count) override;
    CError* writeUtf8(const uint8_t* text, bool terminate) override;
    CError* writeUtf8(const uint32_t* text, bool terminate) override;

    uint32_t getFill() const noexcept { return m_fill; }

private:
    template <class Unit> CError* encode(const Unit* text, bool terminate);
    CError* notOpen() const;

    COutputStream* m_target = nullptr;
    uint8_t* m_buffer = nullptr;
    uint32_t m_fill = 0;
};

} // namespace ulm
