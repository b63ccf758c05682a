// The what's-new window: opened by its tag, it lists the release notes of the shared description, the newest
// release being the product's own version, and opens, paints and closes without a logged line.
#include <gtest/gtest.h>

#include <functional>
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
    EXPECT_EQ(content->writeScreenshot(shotPath("whats-new-headless.png")), 0);

    // Opening and painting name no missing colour, image or object.
    EXPECT_EQ(errorLines(log.lines), "");

    toggle();
    EXPECT_EQ(opened(), nullptr);
}

// The notes have no title bar to close them by: Escape (in their window or in the editor's), a press anywhere
// outside them, their Close button and a press on the version each shut them, and they stay shut until the version
// is pressed again. They open below the top bar, leaving the version in view.
TEST_F(WhatsNewWindow, EscapeAPressOutsideCloseAndTheVersionShutIt)
{
    using Type = ulm::platform::WindowEvent::Type;
    const auto pressAt = [&](ulm::platform::HeadlessWindow* w, ulm::platform::PointPos at) {
        sendTo(w, Type::Motion, at);
        sendTo(w, Type::Press, at, ulm::platform::kButtonLeft);
        sendTo(w, Type::Release, at);
        settle();
    };
    const std::pair<const char*, std::function<void(ulm::CView*)>> ways[] = {
        {"Escape in its window", [&](ulm::CView* w) { keyTo(contentOf(w), ulm::platform::kKeyEscape); }},
        {"Escape in the editor's window", [&](ulm::CView*) { key(ulm::platform::kKeyEscape); }},
        {"a press on the product's name", [&](ulm::CView*) { pressAt(window(), centreOf(find("ui.main-window.top-bar.title"))); }},
        {"its Close button",
         [&](ulm::CView* w) {
             const double* r = dynamic_cast<ulm::CView*>(w->findObject(CString(".buttons.close")))->lastTotalRect();
             const double b = contentOf(w)->backingScale();
             pressAt(contentOf(w), {(r[0] + r[2] / 2) / b, (r[1] + r[3] / 2) / b});
         }},
        {"a press on the version", [&](ulm::CView*) { pressAt(window(), centreOf(find("ui.main-window.top-bar.version"))); }},
    };
    for (const auto& [name, shut] : ways)
    {
        SCOPED_TRACE(name);
        LogLines log;
        pressAt(window(), centreOf(find("ui.main-window.top-bar.version")));
        ulm::CView* notes = opened();
        ASSERT_NE(notes, nullptr);
        ASSERT_NE(notes->findObject(CString(".buttons.close")), nullptr);
        // Below the top bar: the version is not under it.
        const ulm::platform::PointRect frame = contentOf(notes)->frame(), main = window()->frame();
        const ulm::platform::PointPos version = centreOf(find("ui.main-window.top-bar.version"));
        EXPECT_GT(frame.y, main.y + version.y);
        shut(notes);
        settle();
        EXPECT_EQ(opened(), nullptr);
        settle(0.5);
        EXPECT_EQ(opened(), nullptr);
        EXPECT_EQ(errorLines(log.lines), "");
    }
}

} // namespace
