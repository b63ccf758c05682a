// From a layout's modes and vector count to the wide units' templates, written once. Each unit is built with its
// own instruction set, so this header, like the per-sample loop, keeps its code in an unnamed namespace.
#pragma once

#include <cstdint>

namespace ulm {
namespace {

// f.template operator()<Modes, V>() with V = vectors, or MaxV for a count outside 1 .. MaxV.
template <int MaxV, int Modes, int V = 1, class F>
inline void withVectors(int32_t vectors, F& f) noexcept
{
    if constexpr (V < MaxV)
        if (vectors != V)
        {
            withVectors<MaxV, Modes, V + 1>(vectors, f);
            return;
        }
    f.template operator()<Modes, V>();
}

// The same for modes 0 .. 3 (1: square roots in the attack group, 2: squares in the release group).
template <int MaxV, class F>
inline void withLayout(int32_t modes, int32_t vectors, F&& f) noexcept
{
    switch (modes)
    {
    case 0: withVectors<MaxV, 0>(vectors, f); break;
    case 1: withVectors<MaxV, 1>(vectors, f); break;
    case 2: withVectors<MaxV, 2>(vectors, f); break;
    default: withVectors<MaxV, 3>(vectors, f); break;
    }
}

} // namespace
} // namespace ulm
