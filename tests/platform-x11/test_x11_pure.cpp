// The X11 layer's pure parts: pixel conversion, the setup parser, click counting; and the module's dependencies.
#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "Platform/X11/X11Input.h"
#include "Platform/X11/X11Pixels.h"
#include "platform-x11/x11_test_support.h"

using namespace ulm::platform::x11;

namespace {

// Runs a single pixel through convertRow and returns it as one word, so the tests can compare
// against values laid out like the masks.
uint32_t convertOne(const PixelFormat& format, uint8_t r, uint8_t g, uint8_t b)
{
    // The fourth source byte is deliberately not zero. The expected words have FF in their spare
    // bits, so they match only if this byte is left out of the result.
    const uint8_t from[4] = {r, g, b, 0x5A};
    uint8_t to[4];
    convertRow(format, from, to, 1);
    // Copying the bytes gives the word in the machine's own order. The bytes 33 22 11 FF read as
    // 0xFF112233 on a little-endian machine, which is what the expected values assume.
    uint32_t v;
    std::memcpy(&v, to, 4);
    return v;
}

} // namespace

TEST(X11Pixels, ConversionFollowsTheVisualsMasks)
{
    PixelFormat rgb; // 0xFF0000, 0xFF00, 0xFF, least significant byte first
    EXPECT_TRUE(rgb.fastPath());
    EXPECT_EQ(convertOne(rgb, 0x11, 0x22, 0x33), 0xFF112233u);

    // Green keeps its default mask, so only red and blue trade places: red 0x11 lands in the low
    // byte and blue 0x33 in the third, giving 0xFF332211.
    PixelFormat bgr;
    bgr.redMask = 0xFF;
    bgr.blueMask = 0xFF0000;
    EXPECT_FALSE(bgr.fastPath());
    EXPECT_EQ(convertOne(bgr, 0x11, 0x22, 0x33), 0xFF332211u);

    PixelFormat deep; // 10 bits a channel: full scale stays full, the two spare bits read opaque
    deep.redMask = 0x3FF00000;
    deep.greenMask = 0xFFC00;
    deep.blueMask = 0x3FF;
    deep.depth = 30;
    // Red 0xFF becomes 1023, or 0x3FF00000 in place, and blue becomes 0x3FF. With the two spare
    // top bits set, the word is 0xFFF003FF.
    EXPECT_EQ(convertOne(deep, 0xFF, 0, 0xFF), 0xFFF003FFu);
    // Scaling is rounded, not shifted: (128 * 1023 + 127) / 255 is 514, where a shift by two would
    // give 512 and would turn 0xFF into 1020 instead of 1023. The mask takes the opaque bits out
    // of the comparison.
    EXPECT_EQ(convertOne(deep, 0x80, 0, 0) & 0x3FF00000, uint32_t((0x80 * 1023 + 127) / 255) << 20);

    PixelFormat msb = rgb;
    msb.msbFirst = true;
    // The result is compared byte by byte instead of through convertOne, so the expectation does
    // not depend on the byte order of the machine running the test.
    const uint8_t from[4] = {0x11, 0x22, 0x33, 0};
    uint8_t to[4];
    convertRow(msb, from, to, 1);
    EXPECT_EQ(std::vector<uint8_t>(to, to + 4), (std::vector<uint8_t>{0xFF, 0x11, 0x22, 0x33}));

    PixelFormat shallow;
    shallow.depth = 16;
    shallow.bitsPerPixel = 16;
    EXPECT_FALSE(shallow.presentable());
}

TEST(X11Pixels, FastAndGeneralPathsAgreeOnARow)
{
    // An odd width leaves a pixel over for a loop that takes several at a time, so the end of the
    // row is compared too.
    const std::vector<uint8_t> row = ulm::test::x11::pattern(257, 1, 9);
    PixelFormat fast, general;
    general.msbFirst = true; // the general path, then read back big-endian
    std::vector<uint8_t> a(row.size()), b(row.size());
    convertRow(fast, row.data(), a.data(), 257);
    convertRow(general, row.data(), b.data(), 257);
    for (size_t i = 0; i < a.size(); i += 4)
        ASSERT_EQ((std::vector<uint8_t>{a[i + 3], a[i + 2], a[i + 1], a[i]}),
                  (std::vector<uint8_t>(b.begin() + long(i), b.begin() + long(i) + 4)))
            << "pixel " << i / 4;
}

namespace {

// A setup block: vendor "ab", formats (24, 32) and (1, 1), one screen with one depth of one TrueColor visual.
std::vector<uint8_t> sampleSetup()
{
    // The records must follow in the order of the X setup reply, and the counts in each must match
    // what is appended after it. The length field of the header stays zero, so the size handed to
    // parseSetup is the only true one.
    std::vector<uint8_t> out;
    xcb_setup_t head{};
    head.status = 1;
    head.vendor_len = 2;
    head.roots_len = 1;
    head.pixmap_formats_len = 2;
    head.min_keycode = 8;
    head.max_keycode = 255;
    const auto append = [&out](const void* p, size_t n) {
        out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    append(&head, sizeof head);
    // The vendor name has two bytes, but the protocol pads it to a multiple of four. Without the
    // two zeros the formats would start two bytes early.
    append("ab\0\0", 4);
    xcb_format_t f{};
    f.depth = 24;
    f.bits_per_pixel = 32;
    append(&f, sizeof f);
    f.depth = 1;
    f.bits_per_pixel = 1;
    append(&f, sizeof f);
    xcb_screen_t screen{};
    screen.root = 0x2A;
    screen.root_visual = 0x21;
    screen.root_depth = 24;
    screen.width_in_pixels = 1280;
    screen.height_in_pixels = 800;
    screen.allowed_depths_len = 1;
    append(&screen, sizeof screen);
    xcb_depth_t depth{};
    depth.depth = 24;
    depth.visuals_len = 1;
    append(&depth, sizeof depth);
    xcb_visualtype_t visual{};
    // The same id as the screen's root_visual, and the one the tests look up.
    visual.visual_id = 0x21;
    visual._class = XCB_VISUAL_CLASS_TRUE_COLOR;
    visual.red_mask = 0xFF0000;
    visual.green_mask = 0xFF00;
    visual.blue_mask = 0xFF;
    append(&visual, sizeof visual);
    return out;
}

} // namespace

TEST(X11Setup, ReadsScreensVisualsAndFormats)
{
    const std::vector<uint8_t> block = sampleSetup();
    const SetupInfo info = parseSetup(block.data(), block.size());
    ASSERT_EQ(info.screens.size(), 1u);
    EXPECT_EQ(info.screens[0].root, 0x2Au);
    EXPECT_EQ(info.screens[0].width, 1280);
    const VisualInfo* visual = info.visual(0, 0x21);
    ASSERT_TRUE(visual);
    // The masks are the visual's, while the 32 bits per pixel stand only in the format record for
    // depth 24. A usable PixelFormat needs both.
    const auto format = info.format(*visual);
    ASSERT_TRUE(format);
    EXPECT_TRUE(format->fastPath());
    EXPECT_TRUE(format->presentable());
    // An unknown visual id and a screen index one past the end both give null, so callers can pass
    // ids from the server and test the result.
    EXPECT_FALSE(info.visual(0, 0x22));
    EXPECT_FALSE(info.visual(1, 0x21));
}

TEST(X11Setup, ABlockThatEndsEarlyGivesOnlyWhatIsComplete)
{
    std::vector<uint8_t> block = sampleSetup();
    // The visual is the last record, so even a block one byte short has an incomplete screen, and
    // that screen is dropped whole. Size 0 is included, where the data pointer may be null.
    for (size_t size = 0; size < block.size(); ++size)
    {
        // A copy of just that many bytes, so a read past it is caught.
        const std::vector<uint8_t> cut(block.begin(), block.begin() + long(size));
        const SetupInfo info = parseSetup(cut.data(), cut.size());
        EXPECT_TRUE(info.screens.empty()) << size;
    }
    // A screen that claims more depths than it holds.
    const size_t depthsAt = sizeof(xcb_setup_t) + 4 + 2 * sizeof(xcb_format_t) + offsetof(xcb_screen_t, allowed_depths_len);
    // The block is complete again here and holds one depth. Only the claimed count of 200 can make
    // the parser refuse the screen.
    block[depthsAt] = 200;
    EXPECT_TRUE(parseSetup(block.data(), block.size()).screens.empty());
}

TEST(X11Clicks, SameButtonCloseInTimeAndPlaceCountsOn)
{
    struct Press
    {
        int32_t code;
        uint32_t time;
        int32_t x, y;
        int32_t count;
    };
    // Each press is measured against the one before it, not the first of the series: the third
    // comes 800 ms after the first but 400 ms after the second, so it counts 3.
    const Press presses[] = {
        {76, 1000, 10, 10, 1},
        {76, 1400, 14, 6, 2},    // 400 ms and 4 pixels: still a series
        {76, 1800, 14, 6, 3},
        {76, 2201, 14, 6, 1},    // 401 ms
        {76, 2300, 19, 6, 1},    // 5 pixels
        {82, 2350, 19, 6, 1},    // another button
        {82, 0xFFFFFF00u, 19, 6, 1},
        {82, 0x50, 19, 6, 2},    // server time wrapped: 336 ms
    };
    // One counter takes the whole table, so each row depends on those above it and the order
    // matters.
    ClickCounter counter;
    for (const Press& p : presses)
        EXPECT_EQ(counter.press(p.code, p.time, p.x, p.y), p.count) << "at " << p.time;
}

TEST(X11Keys, SpecialKeysIncludeTheKeypadForms)
{
    // Only the equality is checked here, so both keys may move to another code together.
    EXPECT_EQ(specialKeyForKeysym(XKB_KEY_KP_Enter), specialKeyForKeysym(XKB_KEY_Return));
    EXPECT_EQ(specialKeyForKeysym(XKB_KEY_KP_Delete), 0xE003u);
    EXPECT_EQ(specialKeyForKeysym(XKB_KEY_ISO_Left_Tab), 0xE005u);
    EXPECT_EQ(specialKeyForKeysym(XKB_KEY_KP_Next), 0xE00Au);
    EXPECT_EQ(specialKeyForKeysym(XKB_KEY_KP_Up), 0xE00Du);
    EXPECT_EQ(specialKeyForKeysym(XKB_KEY_KP_1), 0u); // a digit, not End, with NumLock on
    // Zero means that the keysym is no special key, as for ordinary characters.
    EXPECT_EQ(specialKeyForKeysym(XKB_KEY_a), 0u);
}

namespace {

// The DT_NEEDED names of an ELF file, read with every offset checked.
std::vector<std::string> neededLibraries(const char* path)
{
    // A file that cannot be opened reads as empty, so the caller gets an empty list; the module
    // test treats that as a failure.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    Elf64_Ehdr eh;
    if (file.size() < sizeof eh)
        return out;
    std::memcpy(&eh, file.data(), sizeof eh);
    // Fetches section header i, and reports false when the index, the header or the section's
    // contents run past the end of the file.
    const auto section = [&](size_t i, Elf64_Shdr& sh) {
        const size_t at = eh.e_shoff + i * sizeof sh;
        if (i >= eh.e_shnum || at + sizeof sh > file.size())
            return false;
        std::memcpy(&sh, file.data() + at, sizeof sh);
        return sh.sh_offset + sh.sh_size <= file.size();
    };
    for (size_t i = 0; i < eh.e_shnum; ++i)
    {
        // The dynamic section's sh_link is the index of its string table. DT_NEEDED entries hold
        // offsets into that table, so both sections are needed before any name can be read.
        Elf64_Shdr dyn, str;
        if (!section(i, dyn) || dyn.sh_type != SHT_DYNAMIC || !section(dyn.sh_link, str))
            continue;
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dyn.sh_size; at += sizeof(Elf64_Dyn))
        {
            Elf64_Dyn entry;
            // Entries are copied out because nothing aligns them within the buffer.
            std::memcpy(&entry, file.data() + dyn.sh_offset + at, sizeof entry);
            // The offset must fall inside the string table, and strnlen stops at the table's end
            // if a name has no terminator.
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < str.sh_size)
                out.emplace_back(file.data() + str.sh_offset + entry.d_un.d_val,
                                 strnlen(file.data() + str.sh_offset + entry.d_un.d_val,
                                         str.sh_size - entry.d_un.d_val));
        }
    }
    return out;
}

} // namespace

TEST(X11Module, NeedsNoXLibraryAndStillOpensTheDisplay)
{
    const std::vector<std::string> needed = neededLibraries(ULM_TEST_X11_MODULE);
    ASSERT_FALSE(needed.empty()) << "no dynamic section read";
    for (const std::string& name : needed)
    {
        // With position 0, rfind can match only at the start, so this is a prefix test. It is
        // case-sensitive, which is why libxcb and libX need separate lines.
        EXPECT_NE(name.rfind("libxcb", 0), 0u) << name;
        EXPECT_NE(name.rfind("libxkbcommon", 0), 0u) << name;
        EXPECT_NE(name.rfind("libX", 0), 0u) << name;
    }
    // RTLD_NOW resolves every function at load, so a symbol left to a library that is not listed
    // fails here and not at its first call.
    void* module = ::dlopen(ULM_TEST_X11_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << ::dlerror();
    using Open = int (*)(const char*);
    const auto open = reinterpret_cast<Open>(::dlsym(module, "ulmTestX11Open"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open(ulm::test::x11::testDisplay().c_str()), 1);
    ::dlclose(module);
}
