// The command-line host's picture of the product's editor, taken from its X window at backing scale 1 and 2,
// equals the headless rendering of the same description beside an instance in this process. Both pictures are
// kept in the build folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "EditorCommand.h"
#include "plugin-vst3/x11/bundle_on_display.h"
#include "platform-x11/x11_test_support.h"
#include "product/editor_test_support.h"

namespace
{

struct EditorPicture : producttest::EditorTree
{
    static void SetUpTestSuite()
    {
        // The suite's display and a fresh preferences folder: settings a user (or a soak) left would change the
        // editor's size.
        vst3test::useTestEnvironment();
        producttest::EditorTree::SetUpTestSuite();
    }
};

TEST_F(EditorPicture, TheCommandLineHostsPictureEqualsTheHeadlessRenderingAtBothScales)
{
    ::mkdir(ULM_TEST_SNAPSHOT_DIR, 0755);
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const std::string suffix = scale == 1 ? "" : "-2x";
        const std::string path = std::string(ULM_TEST_SNAPSHOT_DIR) + "/editor" + suffix + ".png";
        ulm::vst3host::EditorCapture got;
        std::vector<std::string> args = {ULM_PRODUCT_BUNDLE, "--frames", "8", "--screenshot", path};
        if (scale != 1) args.insert(args.end(), {"--scale", std::to_string(scale)});
        ASSERT_EQ(ulm::vst3host::runEditor(args, &got), 0);
        ASSERT_EQ(got.width, 720 * scale);
        ASSERT_EQ(got.height, 420 * scale);

        // The command-line host sets the buses up before it opens the editor, as a host does: the stereo
        // input and output the stand-in host here reports too, which the meters' channel rulers show.
        openEditor(scale);
        ASSERT_EQ(loadError, "");
        ulm::platform::HeadlessWindow* w = window();
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->pixelWidth(), got.width);
        ASSERT_EQ(w->pixelHeight(), got.height);
        w->invalidate(ulm::platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
        loop->pump();
        int32_t differ = 0, firstX = -1, firstY = -1;
        for (int32_t y = 0; y < got.height; ++y)
            for (int32_t x = 0; x < got.width; ++x)
            {
                const uint8_t* p = got.rgbx.data() + (size_t(y) * size_t(got.width) + size_t(x)) * 4;
                const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                if (rgb != w->pixel(x, y) && differ++ == 0) firstX = x, firstY = y;
            }
        EXPECT_EQ(differ, 0) << "first at " << firstX << ", " << firstY;
        EXPECT_EQ(w->writeScreenshot(std::string(ULM_TEST_SNAPSHOT_DIR) + "/editor-headless" + suffix + ".png"), 0);
        closeEditor();
        instance.reset();
    }
}

// The command-line host opening the editor as a host that never activates the plug-in does (--inactive: no bus
// arrangement, set-up, activation or latency read, as the SDK's editor host) shows what it shows on an active
// stereo host: the stereo buses the plug-in reports in the meters, and no latency notice, as no latency the host
// read has changed.
TEST_F(EditorPicture, AnEditorOpenedWithoutActivationLooksAsOnAnActiveStereoHost)
{
    ::mkdir(ULM_TEST_SNAPSHOT_DIR, 0755);
    ulm::vst3host::EditorCapture active, inactive;
    ASSERT_EQ(ulm::vst3host::runEditor({ULM_PRODUCT_BUNDLE, "--frames", "8"}, &active), 0);
    const std::string path = std::string(ULM_TEST_SNAPSHOT_DIR) + "/editor-inactive.png";
    ASSERT_EQ(ulm::vst3host::runEditor({ULM_PRODUCT_BUNDLE, "--frames", "8", "--inactive", "--screenshot", path},
                                       &inactive),
              0);
    ASSERT_EQ(inactive.width, active.width);
    ASSERT_EQ(inactive.height, active.height);
    int32_t differ = 0, firstX = -1, firstY = -1;
    for (int32_t y = 0; y < active.height; ++y)
        for (int32_t x = 0; x < active.width; ++x)
        {
            const size_t at = (size_t(y) * size_t(active.width) + size_t(x)) * 4;
            if (!std::equal(&active.rgbx[at], &active.rgbx[at] + 3, &inactive.rgbx[at]) && differ++ == 0)
                firstX = x, firstY = y;
        }
    EXPECT_EQ(differ, 0) << "first at " << firstX << ", " << firstY << "; the picture is " << path;
}

// A picture into a file that is the host's standard output (> shot.png, named so or as /dev/stdout, or a .png
// link to /dev/stdout with the file opened without truncation, 1<>) is written in place, never replaced under the
// shell, and the file ends where the picture does.
TEST_F(EditorPicture, APictureIntoTheStandardOutputIsWrittenInPlace)
{
    std::string folder = ::testing::TempDir() + "ulm_shot_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string shot = folder + "/shot.png";
    ASSERT_EQ(symlink("/dev/stdout", (folder + "/so.png").c_str()), 0);
    const std::string host = "cd '" + folder + "' && '" + ULM_VST3HOST + "' editor '" + ULM_PRODUCT_BUNDLE +
                             "' --frames 2 --screenshot ";
    for (const std::string& command :
         {host + "shot.png > shot.png", host + "/dev/stdout > shot.png", host + "so.png 1<> shot.png"})
    {
        std::ofstream(shot, std::ios::binary) << std::string(2 << 20, 'x');
        struct stat before{}, after{};
        ASSERT_EQ(::stat(shot.c_str(), &before), 0);
        const int status = std::system((command + " 2>'" + folder + "/err.txt'").c_str());
        std::ifstream in(shot, std::ios::binary), err(folder + "/err.txt");
        const std::string png{std::istreambuf_iterator<char>(in), {}}, said{std::istreambuf_iterator<char>(err), {}};
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << said;
        EXPECT_TRUE(::stat(shot.c_str(), &after) == 0 && after.st_ino == before.st_ino) << command;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << command;
        EXPECT_TRUE(png.size() > 12 && png.compare(png.size() - 12, 12, std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12)) == 0)
            << command << ": " << png.size() << " bytes";
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A picture into the standard output that cannot be written (a file on a full file system, the test's own tiny
// one) fails the run naming that output as the user gave it, never the descriptor the host writes it through;
// so does a script's capture. The monkey's script goes there through the same descriptor.
TEST_F(EditorPicture, APictureIntoAFullStandardOutputIsNamedAsGiven)
{
    std::string folder = ::testing::TempDir() + "ulm_full_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    struct Remove
    {
        const std::string& folder;
        ~Remove()
        {
            std::system(("umount '" + folder + "/full' 2>/dev/null").c_str());
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } remove{folder};
    ASSERT_TRUE(std::filesystem::create_directory(folder + "/full"));
    if (std::system(("mount -t tmpfs -o size=4k tmpfs '" + folder + "/full' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    std::system(("head -c 65536 /dev/zero > '" + folder + "/full/filler' 2>/dev/null").c_str());
    std::ofstream(folder + "/s.txt") << "wait 1\ncapture /dev/stdout\n";
    const std::string host = "cd '" + folder + "' && '" + ULM_VST3HOST + "' editor '" + ULM_PRODUCT_BUNDLE +
                             "' --frames 1 ";
    const struct
    {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"--screenshot /dev/stdout", 4, "vst3host: cannot write /dev/stdout: No space left on device\n"},
        {"--script s.txt", 5, "vst3host: s.txt: line 2: cannot write /dev/stdout: No space left on device\n"},
    };
    for (const auto& c : cases)
    {
        const int status = std::system((host + c.arguments + " > full/shot.png 2> err.txt").c_str());
        std::ifstream err(folder + "/err.txt");
        const std::string said{std::istreambuf_iterator<char>(err), {}};
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.arguments << "\n" << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.arguments << "\n" << said;
        EXPECT_EQ(said.find("/dev/fd/"), std::string::npos) << c.arguments << "\n" << said;
    }
    // The same monkey's script into a file named as such, and into the standard output.
    std::string dumps[2];
    for (std::string& dump : dumps)
    {
        const std::string into = &dump == dumps ? "named.txt > /dev/null" : "/dev/stdout > dump.txt";
        const int status = std::system((host + "--monkey 1:3 --monkey-dump " + into + " 2> err.txt").c_str());
        std::ifstream in(folder + (&dump == dumps ? "/named.txt" : "/dump.txt")), err(folder + "/err.txt");
        dump.assign(std::istreambuf_iterator<char>(in), {});
        const std::string said{std::istreambuf_iterator<char>(err), {}};
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << into << "\n" << said;
    }
    EXPECT_EQ(dumps[0].substr(0, 31), "# vst3host editor --monkey 1:3\n") << dumps[0];
    EXPECT_EQ(dumps[1], dumps[0]);
}

} // namespace
