/*
 * Collects output bytes in memory, either in a growing chain of segments or in one fixed block in
 * front of another stream. For text, both classes give detail::encodeUtf8Text a local sink that
 * exposes the write position and makes room on request. In the chain, m_segmentSize, m_free and
 * m_write describe the last segment and have to change together. COutputBufStream needs open
 * before a write, and its bytes reach the target when the block overflows, on flush or on
 * destruction.
 */
#include "Core/CWriteSeqBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace ulm
{

namespace
{
constexpr const char* kUnit = "Core/CWriteSeqBuffer";
} // namespace

// --- CWriteSeqBuffer ---

CWriteSeqBuffer::CWriteSeqBuffer() noexcept
    : m_segmentSize(kInlineSegment), m_free(kInlineSegment), m_write(m_first)
{
    m_segments.add(SSegment{m_first, 0});
}

CWriteSeqBuffer::~CWriteSeqBuffer()
{
    // Starts at 1 because segment 0 is m_first, which is part of the object and was not allocated.
    for (int32_t i = 1; i < m_segments.count(); ++i)
        CUlmMemAllocator::deallocate(m_segments[i].data);
}

uint32_t CWriteSeqBuffer::nextCapacity(uint32_t need) const noexcept
{
    // Counts the records before the new one is added: with 1 to 5 the next segment gets 2048
    // bytes, from 6 on 32768. A larger need wins, so a rest of 40000 bytes gets exactly 40000.
    const uint32_t rule = m_segments.count() < kSmallSegmentRecords ? kSmallSegment : kLargeSegment;
    return std::max(rule, need);
}

void CWriteSeqBuffer::openSegment(uint32_t used, uint32_t need)
{
    const uint32_t capacity = nextCapacity(need);
    uint8_t* data = static_cast<uint8_t*>(detail::containerAllocate(capacity));
    // Has to come before add, after which last() is the new record. m_closed grows by the bytes
    // used, not by the capacity, so a tail left empty does not count in getSize.
    m_segments.last().used = used;
    m_closed += used;
    m_segments.add(SSegment{data, 0});
    m_segmentSize = capacity;
    m_free = capacity;
    m_write = data;
}

uint32_t CWriteSeqBuffer::getSize() const noexcept
{
    return uint32_t(m_closed + (m_segmentSize - m_free));
}

CError* CWriteSeqBuffer::write(const void* bytes, uint32_t count)
{
    // Added in 64 bits, since a 32-bit sum could wrap and pass. With 4294967000 bytes held, 295
    // more are accepted and 296 are refused before anything is copied.
    if (uint64_t(getSize()) + count > UINT32_MAX)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CWriteSeqBuffer_write_TooLarge A write buffer cannot hold more than 4 GB.");
    }
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    if (m_free >= count)
    {
        if (count) std::memcpy(m_write, src, count);
        m_write += count;
        m_free -= count;
        return nullptr;
    }
    // Splits the bytes at the segment border. After 1000 bytes in the inline segment, a write of
    // 100 puts 24 there and 76 into a new segment of 2048, leaving m_free at 1972.
    const uint32_t head = m_free;
    std::memcpy(m_write, src, head);
    const uint32_t rest = count - head;
    openSegment(m_segmentSize, rest);
    std::memcpy(m_write, src + head, rest);
    m_write += rest;
    m_free -= rest;
    return nullptr;
}

// Encodes into the segments, keeping room for the longest sequence so none is split.
template <class Unit> CError* CWriteSeqBuffer::encode(const Unit* text, bool terminate)
{
    struct SSink
    {
        CWriteSeqBuffer& b;
        uint8_t* cursor() { return b.m_write; }
        uint32_t room() const { return b.m_free; }
        void advance(uint32_t n)
        {
            b.m_write += n;
            b.m_free -= n;
        }
        CError* makeRoom()
        {
            // A segment opened with need 0 holds at most kLargeSegment bytes, so testing for that
            // much here keeps the total within the limit however far the segment is filled.
            if (uint64_t(b.getSize()) + kLargeSegment > UINT32_MAX)
            {
                return ULM_ERROR(
                    nullptr, kUnit, emptyString(),
                    "@ulmstr_CWriteSeqBuffer_write_TooLarge A write buffer cannot hold more than 4 "
                    "GB.");
            }
            b.openSegment(b.m_segmentSize - b.m_free, 0);
            return nullptr;
        }
        CError* finish() { return nullptr; }
    } sink{*this};
    return detail::encodeUtf8Text<true>(text, terminate, sink);
}

CError* CWriteSeqBuffer::writeUtf8(const uint8_t* text, bool terminate)
{
    return encode(text, terminate);
}

CError* CWriteSeqBuffer::writeUtf8(const uint32_t* text, bool terminate)
{
    return encode(text, terminate);
}

template <class F> void CWriteSeqBuffer::forEachSegment(F&& f) const
{
    // The used field of the last record is not updated while that segment fills, so its length
    // comes from m_segmentSize and m_free.
    const int32_t last = m_segments.count() - 1;
    for (int32_t i = 0; i < last; ++i)
        f(m_segments[i].data, m_segments[i].used);
    f(m_segments[last].data, m_segmentSize - m_free);
}

void CWriteSeqBuffer::copyTo(void* destination) const noexcept
{
    uint8_t* dst = static_cast<uint8_t*>(destination);
    forEachSegment(
        [&](const uint8_t* data, uint32_t used)
        {
            if (used) std::memcpy(dst, data, used);
            dst += used;
        });
}

void CWriteSeqBuffer::getContents(CByteBuffer& out)
{
    out.setSize(getSize());
    copyTo(out.data());
    reset();
}

CError* CWriteSeqBuffer::writeTo(COutputStream& target) const
{
    CError* result = nullptr;
    forEachSegment(
        [&](const uint8_t* data, uint32_t used)
        {
            // The walk has no early exit, so once result is set the remaining segments are passed
            // over and the first error is kept.
            if (!result && used) result = target.write(data, used);
        });
    return result ? ULM_ERROR_PASS(result, kUnit, emptyString()) : nullptr;
}

void CWriteSeqBuffer::printToStdout() const noexcept
{
    forEachSegment(
        [](const uint8_t* data, uint32_t used)
        {
            while (used > 0)
            {
                // The call may take fewer bytes than asked, so the loop moves on by n and offers
                // the rest; a call interrupted by a signal is repeated.
                const ssize_t n = ::write(1, data, used);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                data += n;
                used -= uint32_t(n);
            }
        });
}

void CWriteSeqBuffer::reset() noexcept
{
    for (int32_t i = 1; i < m_segments.count(); ++i)
        CUlmMemAllocator::deallocate(m_segments[i].data);
    // Keeps the inline record with its data pointer. The other segments have to be freed before
    // this, because the cut drops their pointers.
    m_segments.setSize(1);
    m_segments[0].used = 0;
    m_closed = 0;
    m_segmentSize = kInlineSegment;
    m_free = kInlineSegment;
    m_write = m_first;
}

// --- COutputBufStream ---

COutputBufStream::~COutputBufStream()
{
    // Has to run before the buffer is freed, because the waiting bytes are still in it.
    if (CError* error = flush())
    {
        CError::log(error);
        CError::release(error);
    }
    if (m_buffer) CUlmMemAllocator::deallocate(m_buffer);
}

CError* COutputBufStream::notOpen() const
{
    return ULM_ERROR(
        nullptr, kUnit, emptyString(),
        "@ulmstr_COutputBufStream_write_NotOpen The buffering stream has no target to write to.");
}

CError* COutputBufStream::open(COutputStream* target)
{
    if (m_fill > 0)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_COutputBufStream_open_NoPriorFlushCall A previously opened stream was not "
                         "flushed.");
    }
    if (!m_buffer) m_buffer = static_cast<uint8_t*>(detail::containerAllocate(kBufferSize));
    m_target = target;
    return nullptr;
}

CError* COutputBufStream::flush()
{
    if (m_fill == 0) return nullptr;
    if (!m_target) return notOpen();
    const uint32_t n = m_fill;
    // Cleared before the write, so a later flush or the destructor does not send a failed block
    // again.
    m_fill = 0;
    if (CError* error = m_target->write(m_buffer, n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* COutputBufStream::write(const void* bytes, uint32_t count)
{
    if (!m_target) return notOpen();
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    const uint32_t room = kBufferSize - m_fill;
    if (room >= count)
    {
        if (count) std::memcpy(m_buffer + m_fill, src, count);
        m_fill += count;
        return nullptr;
    }
    // With 30000 bytes waiting, a write of 5000 adds 2768, sends the full 32768 and keeps 2232. A
    // write of 70000 leaves a rest of 67232, which goes straight to the target without passing
    // through the buffer.
    std::memcpy(m_buffer + m_fill, src, room);
    m_fill = 0;
    if (CError* error = m_target->write(m_buffer, kBufferSize))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    const uint32_t rest = count - room;
    if (rest >= kBufferSize)
    {
        if (CError* error = m_target->write(src + room, rest))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        return nullptr;
    }
    std::memcpy(m_buffer, src + room, rest);
    m_fill = rest;
    return nullptr;
}

template <class Unit> CError* COutputBufStream::encode(const Unit* text, bool terminate)
{
    // Checked before the sink is used, since m_buffer is null until open has run.
    if (!m_target) return notOpen();
    struct SSink
    {
        COutputBufStream& s;
        uint8_t* cursor() { return s.m_buffer + s.m_fill; }
        uint32_t room() const { return kBufferSize - s.m_fill; }
        void advance(uint32_t n) { s.m_fill += n; }
        CError* makeRoom() { return s.flush(); }
        CError* finish() { return nullptr; }
    } sink{*this};
    if (CError* error = detail::encodeUtf8Text<true>(text, terminate, sink))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* COutputBufStream::writeUtf8(const uint8_t* text, bool terminate)
{
    return encode(text, terminate);
}

CError* COutputBufStream::writeUtf8(const uint32_t* text, bool terminate)
{
    return encode(text, terminate);
}

} // namespace ulm
