#include "Audio/AudioParamStream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace ulm::paramio {

namespace {

constexpr const char* kUnit = "Audio/CAudioParamStorage";

static_assert(std::endian::native == std::endian::little, "values are stored little-endian, as in memory");

// Values read from a stream that cannot tell what is left arrive in pieces of this many, so a lying count
// costs no more memory than the bytes that are really there.
constexpr int32_t kPiece = 8192;

CError* countError(uint64_t count)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CAudioParamStorage_readCount_CountError Count %1 does not fit the data left in the "
                     "stream.",
                     CString::fromInt(int64_t(std::min<uint64_t>(count, uint64_t(INT64_MAX)))));
}

// Reads n 4- or 8-byte units into out as doubles, piece by piece when the stream cannot tell what is left.
template <class Convert>
CError* readUnits(CInputStream& in, int32_t n, uint32_t unitBytes, CSmallArray<double>& out, Convert&& convert)
{
    out.clear();
    if (CError* error = checkCount(in, uint64_t(n < 0 ? 0 : n), unitBytes)) return error;
    const bool known = in.bytesLeft() >= 0;
    int32_t done = 0;
    while (done < n)
    {
        const int32_t piece = known ? n - done : std::min(n - done, kPiece);
        out.setSize(done + piece);
        double* at = out.data() + done;
        if (CError* error = in.read(at, uint32_t(piece) * unitBytes))
        {
            out.clear();
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        }
        if (CError* error = convert(at, piece, done))
        {
            out.clear();
            return error;
        }
        done += piece;
    }
    return nullptr;
}

} // namespace

CError* checkCount(CInputStream& in, uint64_t count, uint32_t bytesEach)
{
    if (count > uint64_t(INT32_MAX)) return countError(count);
    const uint64_t bytes = count * bytesEach; // below 2^63: no overflow
    if (bytes > uint64_t(INT32_MAX)) return countError(count);
    const int64_t left = in.bytesLeft();
    if (left >= 0 && bytes > uint64_t(left)) return countError(count);
    return nullptr;
}

CError* readCount(CInputStream& in, uint32_t bytesEach, int32_t& out)
{
    out = 0;
    uint32_t n = 0;
    if (CError* error = in.readU32(n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (CError* error = checkCount(in, n, bytesEach)) return error;
    out = int32_t(n);
    return nullptr;
}

CError* readValues(CInputStream& in, int32_t n, CSmallArray<double>& out)
{
    return readUnits(in, n, 8, out, [](double* at, int32_t count, int32_t base) -> CError* {
        for (int32_t i = 0; i < count; ++i)
        {
            if (!std::isfinite(at[i]))
            {
                return ULM_ERROR(nullptr, kUnit, emptyString(),
                                 "@ulmstr_CAudioParamStorage_readValues_ValueError Value %1 is not a finite "
                                 "number.",
                                 CString::fromInt(base + i));
            }
        }
        return nullptr;
    });
}

CError* readKeys(CInputStream& in, int32_t n, CSmallArray<double>& out)
{
    return readUnits(in, n, 4, out, [](double* at, int32_t count, int32_t) -> CError* {
        // The keys fill the first half of the room; widen from the last so that none is overwritten unread.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(at);
        for (int32_t i = count - 1; i >= 0; --i)
        {
            uint32_t key;
            std::memcpy(&key, bytes + 4 * size_t(i), 4);
            at[i] = double(int32_t(key));
        }
        return nullptr;
    });
}

CError* writeValues(COutputStream& out, const double* values, uint64_t n)
{
    // Written in pieces so that no byte count passes 32 bits.
    while (n > 0)
    {
        const uint64_t piece = std::min<uint64_t>(n, 1u << 26);
        if (CError* error = out.write(values, uint32_t(piece * 8)))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        values += piece;
        n -= piece;
    }
    return nullptr;
}

} // namespace ulm::paramio
