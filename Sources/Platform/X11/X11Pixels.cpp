/*
 * Turns rows of colour bytes into the pixels a visual expects and unpacks the server's setup
 * block, keeping no state between calls. parseSetup fills a SetupInfo, visual() looks up an id in
 * one of its screens, and format() joins that visual's masks with the bits per pixel of its depth
 * and the server's byte order. convertRow then takes its vector path or its general one, depending
 * on that PixelFormat.
 */
#include "Platform/X11/X11Pixels.h"

#include <cstring>

#include <emmintrin.h>

#include <xcb/xproto.h>

namespace ulm::platform::x11 {

namespace {

// Mask 0xF800 gives shift 11 and max 31.
struct Channel
{
    int shift = 0;
    uint32_t max = 0; // the largest value of the channel's bits
};

Channel channel(uint32_t mask)
{
    Channel c;
    // The loop below would never end on an empty mask; max 0 makes scale() give 0.
    if (!mask)
        return c;
    while (!(mask & 1))
    {
        mask >>= 1;
        ++c.shift;
    }
    c.max = mask;
    return c;
}

uint32_t scale(uint8_t v, const Channel& c)
{
    // Adding 127 rounds to nearest: 128 with max 1023 gives 131071 / 255 = 514. The product is
    // 64-bit so that a wide mask cannot overflow it.
    return uint32_t((uint64_t(v) * c.max + 127) / 255) << c.shift;
}

} // namespace

void convertRow(const PixelFormat& format, const uint8_t* from, uint8_t* to, int32_t width)
{
    if (format.fastPath())
    {
        // R and B trade places, G stays, the fourth byte becomes 255: four pixels at a time in SSE2 (every
        // x86-64 processor has it).
        const __m128i keep = _mm_set1_epi32(int(0xFF00FF00u)), low = _mm_set1_epi32(0xFF), opaque =
            _mm_set1_epi32(int(0xFF000000u));
        int32_t i = 0;
        for (; i + 4 <= width; i += 4)
        {
            // Unaligned loads and stores, as a row may start at any pixel.
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i));
            // Bytes 11 22 33 44 load as 0x44332211 and become 0xFF112233.
            const __m128i q = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(p, keep), opaque),
                _mm_or_si128(_mm_slli_epi32(_mm_and_si128(p, low), 16), _mm_and_si128(_mm_srli_epi32(p, 16), low)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * i), q);
        }
        // The up to three pixels left over: a width of 6 leaves two.
        for (; i < width; ++i)
        {
            uint32_t p;
            std::memcpy(&p, from + 4 * i, 4); // R | G << 8 | B << 16 | X << 24
            const uint32_t q = (p & 0xFF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu) | 0xFF000000u;
            std::memcpy(to + 4 * i, &q, 4);
        }
        return;
    }
    const Channel r = channel(format.redMask), g = channel(format.greenMask), b = channel(format.blueMask);
    // With three 10-bit masks filling the low 30 bits, this is 0xC0000000.
    const uint32_t rest = ~(format.redMask | format.greenMask | format.blueMask);
    for (int32_t i = 0; i < width; ++i)
    {
        const uint8_t* p = from + 4 * i;
        const uint32_t q = scale(p[0], r) | scale(p[1], g) | scale(p[2], b) | rest;
        uint8_t* o = to + 4 * i;
        if (format.msbFirst)
        {
            o[0] = uint8_t(q >> 24);
            o[1] = uint8_t(q >> 16);
            o[2] = uint8_t(q >> 8);
            o[3] = uint8_t(q);
        }
        else
            std::memcpy(o, &q, 4);
    }
}

// The result points into screens, so it lasts only as long as that vector stays unchanged.
const VisualInfo* SetupInfo::visual(size_t screen, uint32_t id) const
{
    if (screen >= screens.size())
        return nullptr;
    for (const VisualInfo& v : screens[screen].visuals)
        if (v.id == id)
            return &v;
    return nullptr;
}

// The first entry of the visual's depth wins; its bits per pixel may not be 32, which
// presentable() tells.
std::optional<PixelFormat> SetupInfo::format(const VisualInfo& visual) const
{
    for (const auto& [depth, bpp] : formats)
        if (depth == visual.depth)
        {
            PixelFormat f;
            f.redMask = visual.redMask;
            f.greenMask = visual.greenMask;
            f.blueMask = visual.blueMask;
            f.depth = depth;
            f.bitsPerPixel = bpp;
            f.msbFirst = msbFirst;
            return f;
        }
    return std::nullopt;
}

// Walks the block with one offset: head, vendor name, formats, then each screen followed by its
// depths and their visuals. Records are copied out, so the block needs no alignment.
SetupInfo parseSetup(const uint8_t* setup, size_t size)
{
    SetupInfo info;
    xcb_setup_t head;
    if (!setup || size < sizeof head)
        return info;
    std::memcpy(&head, setup, sizeof head);
    info.msbFirst = head.image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    info.minKeycode = head.min_keycode;
    info.maxKeycode = head.max_keycode;
    // The vendor name is padded to four bytes: 21 takes 24. An offset past the end is caught by
    // the next record's check.
    size_t at = sizeof head + ((size_t(head.vendor_len) + 3) & ~size_t(3));
    for (unsigned i = 0; i < head.pixmap_formats_len; ++i, at += sizeof(xcb_format_t))
    {
        xcb_format_t f;
        if (at + sizeof f > size)
            return info;
        std::memcpy(&f, setup + at, sizeof f);
        info.formats.emplace_back(f.depth, f.bits_per_pixel);
    }
    for (unsigned s = 0; s < head.roots_len; ++s)
    {
        xcb_screen_t screen;
        if (at + sizeof screen > size)
            return info;
        std::memcpy(&screen, setup + at, sizeof screen);
        at += sizeof screen;
        ScreenSetup out;
        out.root = screen.root;
        out.rootVisual = screen.root_visual;
        out.rootDepth = screen.root_depth;
        out.width = screen.width_in_pixels;
        out.height = screen.height_in_pixels;
        for (unsigned d = 0; d < screen.allowed_depths_len; ++d)
        {
            xcb_depth_t depth;
            if (at + sizeof depth > size)
                return info;
            std::memcpy(&depth, setup + at, sizeof depth);
            at += sizeof depth;
            for (unsigned v = 0; v < depth.visuals_len; ++v, at += sizeof(xcb_visualtype_t))
            {
                xcb_visualtype_t visual;
                if (at + sizeof visual > size)
                    return info;
                std::memcpy(&visual, setup + at, sizeof visual);
                // A visual record has no depth of its own; it comes from the depth record above
                // it.
                out.visuals.push_back(VisualInfo{visual.visual_id, depth.depth, visual._class, visual.red_mask,
                                                 visual.green_mask, visual.blue_mask});
            }
        }
        // Added only once all its visuals are read, so a screen cut short is left out whole.
        info.screens.push_back(std::move(out));
    }
    return info;
}

} // namespace ulm::platform::x11
