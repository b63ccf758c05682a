// A paragraph list in a realised window on the headless window system: the platform's mouse events, routed by
// the window renderer, hover, select and report a literal item text to the result target.
#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "text_view_input_fixture.h"
#include "ui/text_font_support.h"
#include "view_rows_fixture.h"
#include "window_renderer_support.h"

using namespace ulm;
using namespace inputtext;

namespace {

// The fixture keeps the font classes registered around the base suite, gives each test a fresh
// shared application object, and turns points of a view into platform mouse events. The test feeds
// a manual value list into a paragraph list, lays it out, then sends a move, a press and a release
// over the second paragraph. Hover and selection are read back from the list's text engine, the
// reported result from the view that the list names as its target.
class TextListRouting : public uitest::ViewFixtureWithRows<kInputTextArea, uitest::WindowRendererFixture>
{
public:
    using Base = uitest::ViewFixtureWithRows<kInputTextArea, uitest::WindowRendererFixture>;
    // The font classes as well.
    static void SetUpTestSuite()
    {
        // On failure ASSERT_EQ leaves this function, so the base suite is set up only with the
        // font creators registered.
        CError* e = addGfxCreators();
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        Base::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        Base::TearDownTestSuite();
        CClassRegistry::removeArea(getGfxCreatorArea());
    }

    TextListRouting()
    {
        texttest::addTextResources(resources);
        CApplication::destroySharedObject();
        CError* e = CApplication::initSharedObject(CString("TextShared.xml"));
        // ASSERT_EQ cannot be used in a constructor, so a failed load is recorded and the test
        // body still runs.
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }

    // A platform event at a point of the list (view pixels), through the main window's renderer.
    std::string send(CTextView* v, const char* event, double x, double y, Node::Attrs more = {})
    {
        CWindowRenderer* r = win();
        const platform::PointPos origin = r->getActualPosition();
        const double b = r->getBackingScale();
        const double* rect = v->lastTotalRect();
        // The view's rectangle and the point are in view pixels, the window origin is not: only
        // the former are divided by the scale. With origin 100, rect[0] 10, x 2 and scale 2 this
        // sends 106. The rectangle comes from the last layout, so the list must be laid out first.
        more.emplace_back("x", std::to_string(origin.x + (rect[0] + x) / b));
        more.emplace_back("y", std::to_string(origin.y + (rect[1] + y) / b));
        return run(r, event, more);
    }

    painttest::SceneResources resources;
};

TEST_F(TextListRouting, PlatformClicksSelectAndReportTheItem)
{
    const Node list{"ui:textview", "list",
                    {{"font-name", "shared::font.test"}, {"text-alignment", "left"}, {"text-alignment-v", "top"},
                     {"is-read-only", "true"}, {"is-paragraph-selectable", "true"}, {"is-paragraph-hoverable", "true"},
                     {"value-list-manual-tag", "ui:value-list-manual"}, {"text-source", "ui.values"},
                     {"text-source-single-value", "-1"}, {"result-target", "^target"},
                     {"result-target-redirect-attr", "original-opener"}, {"placement", "top"}, {"width", "200"},
                     {"height", "compact"}}};
    // The list's redirect attribute names original-opener, which points back to this same view, so
    // the result still ends here.
    const Node target{"test:textview-ear", "target",
                      {{"font-name", "shared::font.test"}, {"original-opener", "^target"}, {"placement", "top"},
                       {"width", "100"}, {"height", "20"}}};
    Node top = tree({Node{"ui:value-list-manual", "values"}, mainWindow({}, {list, target})});
    ASSERT_NE(loadWindows(top), nullptr) << lastError;
    ASSERT_NE(platformOf(win()), nullptr);
    auto* values = dynamic_cast<CValueList*>(tree_->findObject(CString("ui.values")));
    auto* l = dynamic_cast<CTextView*>(tree_->findObject(CString("ui.main-window.list")));
    auto* ear = dynamic_cast<EarTextView*>(tree_->findObject(CString("ui.main-window.target")));
    ASSERT_TRUE(values && l && ear);
    // Names from files: stored as they are.
    CPtrArray<CString> items;
    items.add(CString("first"));
    // Shaped like a reference to the window's title, so an expansion anywhere on the way would
    // show as a different text.
    items.add(CString("{*/ui.main-window title}"));
    ASSERT_EQ(values->setValues(items), nullptr);
    ASSERT_EQ(l->requestViewAreaUpdate(), nullptr);

    CTextWrapper* engine = l->getTextWrapper();
    engine->update();
    ASSERT_EQ(engine->getParagraphCount(), 2);
    const TextRow* row = engine->getParagraph(1).rows[0];
    // The middle of the second row: y 23 and height 13 would give 29.5. The list is top-aligned,
    // so no vertical offset is added.
    const double y = row->y + row->height / 2;
    EXPECT_EQ(send(l, "mouse-move", 2, y), "");
    EXPECT_EQ(engine->getHoveredParagraph(), 1);
    EXPECT_EQ(send(l, "mouse-button", 2, y, {{"button", "76"}, {"is-button-down", "1"}}), "");
    EXPECT_EQ(send(l, "mouse-button", 2, y, {{"button", "76"}, {"is-button-down", "0"}}), "");
    EXPECT_EQ(engine->getSelectedParagraph(), 1);
    const Heard* result = ear->last("popup-result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->args.at("text"), "{*/ui.main-window title}");
    EXPECT_EQ(result->args.at("index"), "1");
    EXPECT_EQ(ulm_test::text8(engine->getParagraph(1).text), "{*/ui.main-window title}");
    // No link was made: the named attribute changing changes nothing here.
    EXPECT_EQ(set(tree_->findObject(CString("ui.main-window")), "title", "changed"), "");
    EXPECT_EQ(ulm_test::text8(engine->getParagraph(1).text), "{*/ui.main-window title}");
    EXPECT_EQ(ulm_test::text8(*l->getSourceItems()[1]), "{*/ui.main-window title}");
}

} // namespace
