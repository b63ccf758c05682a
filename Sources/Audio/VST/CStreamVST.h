// The host's state streams seen as framework streams. The bytes the core reads or writes are exactly the
// host stream's bytes; both wrappers add no framing. They check the host's byte counts, so a short read or
// write is an error (a truncated state is never reported saved), and bytesLeft asks the stream's size through
// tell and seek, so container sizes are bounded by what the host really holds.
#pragma once

#include <pluginterfaces/base/ibstream.h>

#include "Core/CStream.h"

namespace ulm {

class CInputStreamVST : public CInputStream
{
public:
    explicit CInputStreamVST(Steinberg::IBStream* stream) noexcept : m_stream(stream) {}

    CError* read(void* buffer, uint32_t count) override;
    CError* readSome(void* buffer, uint32_t& count) override;
    // End minus position through tell and seek (the position is put back); -1 when the host cannot tell.
    int64_t bytesLeft() override;

private:
    Steinberg::IBStream* m_stream; // not owned
};

class COutputStreamVST : public COutputStream
{
public:
    explicit COutputStreamVST(Steinberg::IBStream* stream) noexcept : m_stream(stream) {}

    CError* write(const void* buffer, uint32_t count) override;

private:
    Steinberg::IBStream* m_stream; // not owned
};

} // namespace ulm
