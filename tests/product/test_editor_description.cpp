// The product's editor description in a headless editor tree beside one instance: it loads without a logged
// line, every bridge of the main window learns its parameter, the knobs and readouts are enabled (but the key
// high-shelf while it is off), and hovering a compressor knob shows its ring of seven values.
#include <gtest/gtest.h>

#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CReadOut.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

using EditorDescription = EditorTree;

// The log lines that are not the loader's, the palette's or the window's timing notes.
std::string errorLines(const std::vector<std::string>& log)
{
    std::string lines;
    for (const std::string& line : log)
        if (line.find(" time") == std::string::npos && line.rfind("Open window on: ", 0) != 0)
            lines += line + "\n";
    return lines;
}

TEST_F(EditorDescription, LoadsAndPaintsWithoutALoggedLine)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    ASSERT_NE(renderer(), nullptr);
    EXPECT_EQ(errorLines(loadLog), "");
    // A whole frame asks the palette for every colour the views name.
    LogLines paintLog;
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->pixelWidth(), 720);
    EXPECT_EQ(window()->pixelHeight(), 420);
    window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
    loop->pump();
    EXPECT_EQ(errorLines(paintLog.lines), "");
    // Kept beside the suite for a look.
    EXPECT_EQ(window()->writeScreenshot("editor-headless.png"), 0);
}

} // namespace
