// The what's-new window: opened by its tag, it lists the release notes of the shared description, the newest
// release being the product's own version, and opens, paints and closes without a logged line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttribute.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

struct WhatsNewWindow : EditorTree
{
    void SetUp() override { openPainted(); }

    // A click on the top bar's version opens or closes the window.
    void toggle()
    {
        CObject* opener = find("ui.main-window.top-bar.version");
        ASSERT_NE(opener, nullptr);
        press(opener);
        settle();
    }
    ulm::CView* opened() const
    {
        CObject* opener = find("ui.main-window.top-bar.version");
        for (int32_t i = 0; opener && i < opener->getChildCount(); ++i)
            if (opener->getChild(i)->getAttrString("window-tag") == CString("ui:win-whats-new"))
                return dynamic_cast<ulm::CView*>(opener->getChild(i));
        return nullptr;
    }
};

TEST_F(WhatsNewWindow, ShowsTheReleaseNotesNewestFirst)
{
    LogLines log;
    toggle();
    ulm::CView* window = opened();
    ASSERT_NE(window, nullptr) << ::testing::PrintToString(log.lines);
    auto* list = dynamic_cast<ulm::CTextView*>(window->findObject(CString(".notes.list")));
    ASSERT_NE(list, nullptr);
    ulm::CTextWrapper* text = list->getTextWrapper();
    ASSERT_NE(text, nullptr);

    std::vector<std::string> lines;
    for (int32_t i = 0; i < text->getParagraphCount(); ++i)
        lines.push_back(ulm_test::text8(text->getParagraph(i).sourceText));
    ASSERT_FALSE(lines.empty());
    // The newest release is the version the product reports.
    const std::string version = ulm_test::text8(shared("project")->getAttrString("app-version"));
    EXPECT_EQ(lines[0].rfind("[B]Version " + version + ", ", 0), 0u) << lines[0];
    // Every other line is a release's heading, a separator or one marked item with its text.
    const std::string marker = "[IMG=is.button#DynListCircle:ListItemMarker] ";
    int items = 0;
    for (const std::string& line : lines)
        if (line.rfind(marker, 0) == 0)
        {
            ++items;
            EXPECT_GT(line.size(), marker.size() + 10) << line;
        }
        else
            EXPECT_TRUE(line.rfind("[B]Version ", 0) == 0 || line == "[IMG=is.button#HR:Action]") << line;
    EXPECT_GE(items, 10);

    auto* renderer = dynamic_cast<ulm::CWindowRenderer*>(window->findChild(CString("window-renderer")));
    auto* content = renderer ? dynamic_cast<ulm::platform::HeadlessWindow*>(renderer->contentView) : nullptr;
    ASSERT_NE(content, nullptr);
    content->invalidate(ulm::platform::PixelRect{0, 0, content->pixelWidth(), content->pixelHeight()});
    loop->pump();
    EXPECT_EQ(content->writeScreenshot("whats-new-headless.png"), 0);

    // Opening and painting name no missing colour, image or object.
    std::string logged;
    for (const std::string& l : log.lines)
        if (l.rfind("Open window on: ", 0) != 0 && l.find(" time") == std::string::npos) logged += l + "\n";
    EXPECT_EQ(logged, "");

    toggle();
    EXPECT_EQ(opened(), nullptr);
}

} // namespace
