/*
 * Moves bytes between the core and a host's IBStream, which may report fewer bytes than asked or
 * no count at all. CInputStreamVST::read repeats readSome until the request is full, while
 * COutputStreamVST::write sends its own pieces and fails on the first incomplete one. delivered
 * turns the host's answer into a usable count for both, and shortError words the failure.
 */
#include "Audio/VST/CStreamVST.h"

#include <algorithm>

#include "Core/CError.h"
#include "Core/CString.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/VST/CStreamVST";
// The host's calls take a signed 32-bit count.
constexpr uint32_t kPiece = 1u << 30;
// A host may leave the count unset; then its result alone tells.
constexpr Steinberg::int32 kUnset = -1;

// What one host read delivered: the count it reports, or all it was asked for when it reports none.
Steinberg::int32 delivered(Steinberg::tresult result, Steinberg::int32 got, Steinberg::int32 asked)
{
    // Of 16 bytes asked, a reported 12 counts as 12 and a reported 20 as 16. With no count,
    // kResultOk means all 16 and any other result means 0.
    if (got == kUnset) return result == Steinberg::kResultOk ? asked : 0;
    return std::clamp(got, Steinberg::int32(0), asked);
}

CError* shortError(const char* message, uint32_t done, uint32_t count)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(), message, CString::fromInt(int64_t(done)),
                     CString::fromInt(int64_t(count)));
}

} // namespace

CError* CInputStreamVST::read(void* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count)
    {
        uint32_t piece = std::min(count - done, kPiece);
        if (CError* error = readSome(static_cast<uint8_t*>(buffer) + done, piece)) return error;
        // A piece without progress has to end the loop, which would otherwise ask a finished
        // stream forever.
        if (piece == 0)
            return shortError("@ulmstr_CInputStreamVST_read_Short The host stream delivered %1 of %2 bytes.", done,
                              count);
        done += piece;
    }
    return nullptr;
}

CError* CInputStreamVST::readSome(void* buffer, uint32_t& count)
{
    // One call moves at most kPiece bytes, so a larger count comes back reduced and the caller has
    // to ask again.
    const auto asked = Steinberg::int32(std::min(count, kPiece));
    count = 0;
    // A null stream or the end of the data is no error at this level: count 0 tells it, and read
    // makes the error.
    if (!m_stream || asked == 0) return nullptr;
    Steinberg::int32 got = kUnset;
    const Steinberg::tresult result = m_stream->read(buffer, asked, &got);
    count = uint32_t(delivered(result, got, asked));
    return nullptr;
}

int64_t CInputStreamVST::bytesLeft()
{
    if (!m_stream) return -1;
    Steinberg::int64 position = 0, end = 0, back = 0;
    // The position is taken first, because the seek to the end moves the same cursor the next read
    // uses.
    if (m_stream->tell(&position) != Steinberg::kResultOk || position < 0) return -1;
    if (m_stream->seek(0, Steinberg::IBStream::kIBSeekEnd, &end) != Steinberg::kResultOk) return -1;
    // Unable to return to where reading stands: tell nothing (the next read then fails on its own).
    if (m_stream->seek(position, Steinberg::IBStream::kIBSeekSet, &back) != Steinberg::kResultOk ||
        back != position)
        return -1;
    // Position 100 in a stream of 260 bytes gives 160. A position past the end gives 0, since a
    // negative number would read as unknown.
    return end > position ? end - position : 0;
}

CError* COutputStreamVST::write(const void* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count)
    {
        const auto asked = Steinberg::int32(std::min(count - done, kPiece));
        Steinberg::int32 written = kUnset;
        const Steinberg::tresult result =
            m_stream ? m_stream->write(const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)) + done, asked,
                                       &written)
                     : Steinberg::kResultFalse;
        // Stricter than readSome: a failed result counts as nothing written, even when the host
        // reports a count.
        const Steinberg::int32 took = result != Steinberg::kResultOk ? 0 : delivered(result, written, asked);
        if (took != asked)
            return shortError("@ulmstr_COutputStreamVST_write_Short The host stream took %1 of %2 bytes.",
                              done + uint32_t(std::max(took, Steinberg::int32(0))), count);
        done += uint32_t(took);
    }
    return nullptr;
}

} // namespace ulm
