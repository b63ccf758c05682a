// Pixels presented to an X window equal what the headless backend holds for the same presents.

#include "Platform/HeadlessWindowSystem.h"
#include "Platform/WindowPresent.h"
#include "platform-x11/x11_fixture.h"

using namespace ulm::platform;
using namespace ulm::test::x11;

namespace {

// One surface to present, in window pixels at scale 1. The clip uses the same coordinates as the
// area, not the surface's own: the second entry's clip starts at (50, 35) in an area that starts
// at (40, 30), so it begins 10 columns and 5 rows into the surface. The seed picks the pattern, so
// that overlapping surfaces can be told apart.
struct Present
{
    PixelRect area;
    PixelRect clip;
    uint32_t seed;
};

// A full present, then surfaces over part of the window, one hanging over its edge.
const Present kPresents[] = {
    {{0, 0, 160, 100}, {0, 0, 160, 100}, 1},
    {{40, 30, 50, 40}, {50, 35, 20, 20}, 2},
    {{130, 80, 60, 40}, {130, 80, 60, 40}, 3},
};

// Makes the same presents in the same order on whichever target it gets, so an X window and a
// headless one can be compared afterwards. The order matters because the second and third surfaces
// overlap the first. At scale 2 the third area {130, 80, 60, 40} becomes {260, 160, 120, 80}.
void presentAll(PresentTarget& target, int32_t scale = 1)
{
    for (const Present& p : kPresents)
    {
        const PixelRect area{p.area.x * scale, p.area.y * scale, p.area.w * scale, p.area.h * scale};
        const PixelRect clip{p.clip.x * scale, p.clip.y * scale, p.clip.w * scale, p.clip.h * scale};
        // The pattern covers the whole area, not just the clip, so the row stride stays area.w * 4
        // bytes even when the clip is narrower.
        const std::vector<uint8_t> rows = pattern(area.w, area.h, p.seed);
        presentSurface(target, rows.data(), area.w * 4, area, clip);
    }
}

// Differences between a capture (server pixels, masks 0xFF0000, 0xFF00, 0xFF) and the headless framebuffer.
int mismatches(const std::vector<uint32_t>& capture, const HeadlessWindow& expected, int32_t w, int32_t h,
               std::string& first)
{
    // The capture must hold w * h pixels packed in rows of w; the callers assert its size first,
    // as nothing here checks it.
    int bad = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Only the captured pixel loses its top byte. The expected one is compared as it is,
            // so it must have nothing set above the low 24 bits.
            const uint32_t got = capture[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF;
            const uint32_t want = expected.pixel(x, y);
            // The count goes up only on a difference, and the text is written only while it was
            // still 0, so it describes the topmost, leftmost mismatch and stays untouched when all
            // pixels agree.
            if (got != want && bad++ == 0)
                first = "at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(got) +
                        " != " + std::to_string(want);
        }
    return bad;
}

struct PresentCase
{
    const char* name;
    bool forcePutImage;
    bool shmLibraryMissing;
    size_t requestLimit;
    bool expectShm;
};

// GoogleTest finds this by argument lookup and prints the case's name on a failure instead of the
// struct's raw bytes.
void PrintTo(const PresentCase& c, std::ostream* out) { *out << c.name; }

class X11PresentPaths : public X11Fixture, public ::testing::WithParamInterface<PresentCase>
{
    // Does not run the base SetUp: the options depend on the parameter, so the test body calls
    // open() itself before it touches the window system.
    void SetUp() override { ASSERT_TRUE(host.ok()) << "no X server"; }
};

// Keeps a capture as a PNG for a person to look at.
void keepSnapshot(const std::vector<uint32_t>& capture, int32_t w, int32_t h, const std::string& name)
{
    ulm::test::x11::keepCapture(capture, w, h, ULM_TEST_SNAPSHOT_DIR, name);
}

TEST_P(X11PresentPaths, CaptureEqualsHeadlessFramebuffer)
{
    const PresentCase& c = GetParam();
    X11Options options;
    options.forcePutImage = c.forcePutImage;
    if (c.shmLibraryMissing)
        options.libraries.shm = "libxcb-shm-not-here.so.0";
    options.putImageRequestLimit = c.requestLimit;
    open(options);
    // Checks the path as well as the pixels: a silent fallback would draw the same picture and the
    // comparison alone would not notice.
    EXPECT_EQ(system->presentsWithShm(), c.expectShm);

    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 160, 100});
    ASSERT_TRUE(window);
    HeadlessWindowSystem headless(loop);
    Recorder headlessClient;
    WindowSpec spec{WindowKind::Embedded, 1, nullptr, {0, 0, 160, 100}, {}};
    auto expected = headless.createWindow(spec, headlessClient);

    // Twice: the second present reuses the segment once the server has read it.
    for (int round = 0; round < 2; ++round)
    {
        presentAll(*window);
        presentAll(*expected);
    }
    // X keeps requests in order only within one connection. The capture is read over the host's,
    // so the presents must have reached the server first.
    ASSERT_TRUE(system->sync());
    const std::vector<uint32_t> capture = host.capture(X11WindowSystem::windowId(*window), 0, 0, 160, 100);
    ASSERT_EQ(capture.size(), 160u * 100u);
    std::string first;
    EXPECT_EQ(mismatches(capture, static_cast<HeadlessWindow&>(*expected), 160, 100, first), 0) << first;
    keepSnapshot(capture, 160, 100, std::string("x11_present_") + c.name);
    if (c.shmLibraryMissing)
    {
        bool logged = false;
        for (const auto& line : logLines)
            logged |= line.find("MIT-SHM") != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

// The last case allows 512 bytes of pixels a request. A full row of 160 pixels takes 640 bytes, so
// the surface has to be cut across as well as down. The case names become test names, so they must
// be plain letters and digits without spaces.
INSTANTIATE_TEST_SUITE_P(Paths, X11PresentPaths,
                         ::testing::Values(PresentCase{"Shm", false, false, 0, true},
                                           PresentCase{"PutImage", true, false, 0, false},
                                           PresentCase{"ShmLibraryMissing", false, true, 0, false},
                                           // 64 columns and 2 rows a request: pieces both ways
                                           PresentCase{"PutImagePieces", true, false, 24 + 512, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Fixture, ThirtyTwoBitHostWindowShowsTheEditorOpaque)
{
    const uint32_t visual = host.visualOfDepth(32);
    ASSERT_NE(visual, 0u) << "the server offers no 32-bit visual";
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 160, 100}, visual, 32);
    ASSERT_TRUE(window);
    presentAll(*window);
    ASSERT_TRUE(system->sync());
    const std::vector<uint32_t> capture = host.capture(X11WindowSystem::windowId(*window), 0, 0, 160, 100);
    ASSERT_EQ(capture.size(), 160u * 100u);
    HeadlessWindowSystem headless(loop);
    Recorder headlessClient;
    auto expected = headless.createWindow(WindowSpec{WindowKind::Embedded, 1, nullptr, {0, 0, 160, 100}, {}},
                                          headlessClient);
    presentAll(*expected);
    std::string first;
    EXPECT_EQ(mismatches(capture, static_cast<HeadlessWindow&>(*expected), 160, 100, first), 0) << first;
    // The comparison above ignores the top byte, so opacity needs its own check: in a 32-bit
    // window that byte is alpha, and each captured pixel must have 0xFF there.
    int translucent = 0;
    for (uint32_t p : capture)
        translucent += (p >> 24) != 0xFF;
    EXPECT_EQ(translucent, 0);
}

TEST_F(X11Fixture, BackingScaleTwoDoublesTheWindowAndItsPixels)
{
    system->setBackingScale(2);
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 720, 420});
    ASSERT_TRUE(window);
    // The reply is the caller's to free. Its size is in X pixels, so 720 x 420 points must read
    // 1440 x 840.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
        host.connection(), xcb_get_geometry(host.connection(), X11WindowSystem::windowId(*window)), nullptr);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1440);
    EXPECT_EQ(geometry->height, 840);
    std::free(geometry);

    HeadlessWindowSystem headless(loop);
    headless.setBackingScale(2);
    Recorder headlessClient;
    auto expected = headless.createWindow(WindowSpec{WindowKind::Embedded, 1, nullptr, {0, 0, 720, 420}, {}},
                                          headlessClient);
    // The whole window, then the smaller surfaces on top at twice their size.
    const std::vector<uint8_t> whole = pattern(1440, 840, 5);
    // The full surface is already given in pixels and is not scaled again; only the smaller ones
    // go through the factor of 2.
    for (NativeWindow* target : {window.get(), expected.get()})
    {
        presentSurface(*target, whole.data(), 1440 * 4, {0, 0, 1440, 840}, {0, 0, 1440, 840});
        presentAll(*target, 2);
    }
    ASSERT_TRUE(system->sync());
    // The screen is 1280 x 800: only that much of the window can be read back.
    const std::vector<uint32_t> capture = host.capture(X11WindowSystem::windowId(*window), 0, 0, 1280, 800);
    ASSERT_EQ(capture.size(), 1280u * 800u);
    std::string first;
    // The capture's rows are 1280 pixels long while the headless window is 1440 wide; passing the
    // captured size keeps the indexing right and leaves the part beyond the screen uncompared.
    EXPECT_EQ(mismatches(capture, static_cast<HeadlessWindow&>(*expected), 1280, 800, first), 0) << first;
    keepSnapshot(capture, 1280, 800, "x11_present_scale2");

    // A click at X pixel (200, 100) of the window is point (100, 50).
    host.moveTo(200, 100);
    host.click(1);
    // The release follows its press, so once it is there the press has been recorded too.
    ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Release) > 0; })) << "no click arrived";
    const auto presses = client.of(WindowEvent::Type::Press);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].position, (PointPos{100, 50}));
    EXPECT_EQ(presses[0].global, (PointPos{100, 50}));
}

} // namespace
