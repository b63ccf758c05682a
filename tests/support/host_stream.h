// A host's byte stream over memory, with the faults hosts show switched on per use: short reads, an early end,
// a full disk, counts left unset, no tell or seek. Used by the state suites and the state fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pluginterfaces/base/ibstream.h"

namespace ulm::test {

class HostStream : public Steinberg::IBStream
{
public:
    using int32 = Steinberg::int32;
    using int64 = Steinberg::int64;
    using tresult = Steinberg::tresult;

    HostStream() = default;
    explicit HostStream(std::vector<uint8_t> content) : bytes(std::move(content)) {}

    tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read(void* buffer, int32 n, int32* got) override
    {
        ++reads;
        int64 k = std::clamp<int64>(int64(bytes.size()) - pos, 0, n);
        if (maxPiece > 0) k = std::min<int64>(k, maxPiece);
        if (failAfter >= 0) k = std::clamp<int64>(failAfter - pos, 0, k);
        if (k > 0) std::memcpy(buffer, bytes.data() + pos, size_t(k));
        pos += k;
        if (got && !leaveCountUnset) *got = int32(k);
        return k == n ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }
    tresult PLUGIN_API write(void* buffer, int32 n, int32* written) override
    {
        int64 k = n;
        if (writeLimit >= 0) k = std::clamp<int64>(writeLimit - int64(bytes.size()), 0, n);
        const auto* from = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), from, from + k);
        pos = int64(bytes.size());
        if (written && !leaveCountUnset) *written = int32(k);
        return k == n || reportOkOnShortWrite ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }
    tresult PLUGIN_API seek(int64 to, int32 mode, int64* result) override
    {
        if (!seekable) return Steinberg::kNotImplemented;
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos : int64(bytes.size());
        if (base + to < 0) return Steinberg::kInvalidArgument;
        pos = base + to;
        if (result) *result = pos;
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API tell(int64* at) override
    {
        if (!seekable) return Steinberg::kNotImplemented;
        *at = pos;
        return Steinberg::kResultOk;
    }

    std::vector<uint8_t> bytes;
    int64 pos = 0;
    int32 maxPiece = 0;               // at most this many bytes per read (0: all asked)
    int64 failAfter = -1;             // the stream ends here, whatever its size says
    int64 writeLimit = -1;            // the storage is full at this size
    bool leaveCountUnset = false;     // the host does not report counts
    bool reportOkOnShortWrite = false;
    bool seekable = true;
    int reads = 0;
};

} // namespace ulm::test
