// Little-endian integers in byte buffers: the byte order of every stored format (streams, containers,
// compiled descriptions, embedded resources). On a little-endian host each is one unaligned load or store, so the
// rasteriser's inner loops use them too.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ulm
{

namespace detail
{

template <class T>
inline T loadLE(const uint8_t* p) noexcept
{
    T v;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&v, p, sizeof v);
    else
    {
        v = 0;
        for (size_t i = sizeof v; i-- > 0;)
            v = T(v << 8 | p[i]);
    }
    return v;
}

template <class T>
inline void storeLE(uint8_t* p, T v) noexcept
{
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, &v, sizeof v);
    else
        for (size_t i = 0; i < sizeof v; ++i, v = T(v >> 8))
            p[i] = uint8_t(v);
}

} // namespace detail

inline uint16_t loadLE16(const uint8_t* p) noexcept
{
    return detail::loadLE<uint16_t>(p);
}

inline uint32_t loadLE32(const uint8_t* p) noexcept
{
    return detail::loadLE<uint32_t>(p);
}

inline uint64_t loadLE64(const uint8_t* p) noexcept
{
    return detail::loadLE<uint64_t>(p);
}

inline void storeLE16(uint8_t* p, uint16_t v) noexcept
{
    detail::storeLE(p, v);
}

inline void storeLE32(uint8_t* p, uint32_t v) noexcept
{
    detail::storeLE(p, v);
}

inline void storeLE64(uint8_t* p, uint64_t v) noexcept
{
    detail::storeLE(p, v);
}

} // namespace ulm
