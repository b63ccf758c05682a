// The text view's class and layout side: tab groups, settings read at init, the removal glyph's lookup, the
// attribute handlers (font, alignments, title), the list size from "max-item-count", edit-box grants, keeping the
// selection valid; content sizes, the height limit, scroll ratios, scrolling to the selection and the highlight
// rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "UI/CValueList.h"
#include "text_view_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace texttest;

namespace {

using TextView = TextViewFixture;

std::vector<std::string> members(const CValueList* list)
{
    std::vector<std::string> out;
    for (const CString* value : list->getValues())
        out.push_back(ulm_test::text8(*value));
    return out;
}

TEST_F(TextView, TabGroupMembersShareOneListInInitOrder)
{
    // "." and "#" become "--": these three names are one group.
    ASSERT_NE(loadViews({textView("a", {{"tab-group", "edit.box#1"}}), textView("b", {{"tab-group", "edit--box--1"}}),
                         textView("c", {{"tab-group", "edit.box--1"}}), textView("other", {{"tab-group", "solo"}})}),
              nullptr)
        << lastError;
    auto* list = view<CValueList>("ui.root.tab-group-value-list-edit--box--1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(members(list), (std::vector<std::string>{"ui.root.a", "ui.root.b", "ui.root.c"}));
    EXPECT_EQ(view<CTextView>("ui.root.b")->getTabGroupPath(), ".tab-group-value-list-edit--box--1");
    EXPECT_EQ(members(view<CValueList>("ui.root.tab-group-value-list-solo")), std::vector<std::string>{"ui.root.other"});

    view("ui.root.b")->destroy();
    EXPECT_EQ(members(list), (std::vector<std::string>{"ui.root.a", "ui.root.c"}));
}

TEST_F(TextView, ATabGroupListThatIsNoListFailsInit)
{
    EXPECT_EQ(loadViews({textView("a", {{"tab-group", "g"}, {"value-list-manual-tag", "ui:view"}})}), nullptr);
    EXPECT_NE(lastError.find("Unable to create tab group value list"), std::string::npos) << lastError;
    EXPECT_EQ(loadViews({textView("a", {{"tab-group", "g"}, {"value-list-manual-tag", "ui:no-such-class"}})}), nullptr);
}

TEST_F(TextView, DoubleClickEditingTurnsClickEditingOff)
{
    struct Case
    {
        const char* dbl;
        bool click, single;
    };
    for (const Case& c : {Case{"true", false, false}, Case{"false", true, true}})
    {
        RecordingTextView* v = loadViews({textView("a", {{"is-editbox-on-dblclick", c.dbl},
                                                        {"is-editbox-on-click", "true"},
                                                        {"is-editbox-on-singleclick", "true"}})});
        ASSERT_NE(v, nullptr) << lastError;
        EXPECT_EQ(v->isEditBoxOnClick(), c.click) << c.dbl;
        EXPECT_EQ(v->isEditBoxOnSingleClick(), c.single) << c.dbl;
        EXPECT_EQ(v->isEditBoxOnDoubleClick(), std::string(c.dbl) == "true");
    }
}

TEST_F(TextView, TheRemovalGlyphMustBeFound)
{
    const Node::Attrs removable{{"is-paragraph-removable", "true"}, {"remove-paragraph-glyph", "ArrowSm"}};
    auto with = [&](const char* set, const char* glyph) {
        Node::Attrs attrs = removable;
        attrs[1].second = glyph;
        attrs.emplace_back("remove-paragraph-image-set", set);
        return textView("a", attrs);
    };
    EXPECT_NE(loadViews({with("shared::is.button", "ArrowSm")}), nullptr) << lastError;
    EXPECT_EQ(loadViews({with("shared::is.nothing", "ArrowSm")}), nullptr);
    EXPECT_NE(lastError.find("is.nothing"), std::string::npos) << lastError;
    EXPECT_EQ(loadViews({textView("a", removable)}), nullptr);
    EXPECT_NE(lastError.find("Image set not found"), std::string::npos) << lastError;
    EXPECT_EQ(loadViews({with("shared::is.button", "NoSuchGlyph")}), nullptr);
    EXPECT_NE(lastError.find("Glyph not found"), std::string::npos) << lastError;
}

TEST_F(TextView, FontNames)
{
    RecordingTextView* v = loadViews({textView("a", {{"title", "ab"}})});
    ASSERT_NE(v, nullptr) << lastError;
    EXPECT_EQ(set(v, "font-name", ""), "Attribute 'font-name' is empty\n");
    EXPECT_EQ(set(v, "font-name", "ui.palette"), "Font 'ui.palette' not found.\n");
    // A failing name is not kept: assigning it again fails again, and the engine keeps its font.
    EXPECT_EQ(set(v, "font-name", "ui.palette"), "Font 'ui.palette' not found.\n");
    EXPECT_NE(v->getTextWrapper()->getFont(CFontObject::kRegular), nullptr);
    const int before = v->contentUpdates;
    EXPECT_EQ(set(v, "font-name", "shared::font.test"), "");
    EXPECT_EQ(v->contentUpdates, before);
}

TEST_F(TextView, AlignmentKeywords)
{
    RecordingTextView* v = loadViews({textView("a", {{"title", "ab"}, {"height", "60"}})});
    ASSERT_NE(v, nullptr) << lastError;
    CTextWrapper& engine = *v->getTextWrapper();
    // "ab" is 6 + 7 = 13 pixels wide in a 200 pixel wrap width.
    const std::pair<const char*, double> cases[] = {
        {"left", 0.0}, {"right", 200.0 - 13.0 - 2.0}, {"center", 93.5}, {"middle", 93.5}, {"justify", 0.0}};
    for (const auto& [keyword, x] : cases)
    {
        EXPECT_EQ(set(v, "text-alignment", keyword), "");
        engine.update();
        EXPECT_EQ(engine.getFirstRow()->x, x) << keyword;
    }
    // Only "top" is recognised; anything else centres vertically in the 60 pixels.
    EXPECT_EQ(set(v, "text-alignment-v", "bottom"), "");
    engine.update();
    EXPECT_EQ(engine.getAlignOffsetY(), (60.0 - 13.0) * 0.5);
    EXPECT_EQ(set(v, "text-alignment-v", "top"), "");
    engine.update();
    EXPECT_EQ(engine.getAlignOffsetY(), 0.0);
}

TEST_F(TextView, TitleReplacesTheParagraphsOnlyWhenItChangesSomething)
{
    ASSERT_NE(loadViews({textView("a", {{"title", "one"}}), textView("ear")}), nullptr) << lastError;
    auto* v = view<RecordingTextView>("ui.root.a");
    auto* ear = view<RecordingTextView>("ui.root.ear");
    ear->listenObject(v->getFullName(), CString("title-changed"), CString("heard"));
    CTextWrapper& engine = *v->getTextWrapper();

    const int updates = v->contentUpdates;
    EXPECT_EQ(set(v, "title", "one"), "");
    EXPECT_EQ(v->contentUpdates, updates);
    EXPECT_EQ(ear->heard, 0);

    engine.addParagraph(CString("two"));
    EXPECT_EQ(set(v, "title", "one"), "");
    EXPECT_EQ(engine.getParagraphCount(), 1);
    EXPECT_EQ(ear->heard, 1);
    EXPECT_GT(v->contentUpdates, updates);

    // Text from outside is kept as typed: no brace expansion in the engine's paragraph.
    ASSERT_EQ(v->setAttrLiteral(CString("title"), CString("{full-name}"), true), nullptr);
    EXPECT_EQ(ulm_test::text8(engine.getParagraph(0).text), "{full-name}");
    EXPECT_EQ(ulm_test::text8(v->getTitle()), "{full-name}");
}

TEST_F(TextView, TitleWhileEditing)
{
    for (const char* update : {"false", "true"})
    {
        RecordingTextView* v =
            loadViews({textView("a", {{"title", "typed"}, {"is-read-only", "false"}, {"do-update-when-focused", update}})});
        ASSERT_NE(v, nullptr) << lastError;
        v->isEditing = true;
        EXPECT_EQ(set(v, "title", "new"), "");
        const bool replaced = std::string(update) == "true";
        EXPECT_EQ(ulm_test::text8(v->getTextWrapper()->getParagraph(0).text), replaced ? "new" : "typed") << update;
        // The new text is selected whole, ready to be typed over.
        EXPECT_EQ(v->getTextWrapper()->hasSelection(), replaced) << update;
    }
}

TEST_F(TextView, ATitleNeverConnectsASource)
{
    ASSERT_NE(loadViews({textView("titled", {{"title", "x"}}), textView("list")}), nullptr) << lastError;
    EXPECT_EQ(view<RecordingTextView>("ui.root.titled")->sourceConnections, 0);
    EXPECT_EQ(view<RecordingTextView>("ui.root.list")->sourceConnections, 1);
}

TEST_F(TextView, MaxItemCountSizesTheList)
{
    RecordingTextView* v = loadViews({textView("a", {{"max-item-count", "3"}})});
    ASSERT_NE(v, nullptr) << lastError;
    // Four rows of ascent plus descent (12.998 ... ) and three gaps of 10.
    EXPECT_DOUBLE_EQ(v->getMaxTextHeight(), 4.0 * (10.0 * 0.9998 + 3.0) + 3.0 * 10.0);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("max-text-height"), v->getMaxTextHeight());
}

TEST_F(TextView, EditBoxGrants)
{
    ASSERT_NE(loadViews({textView("a", {{"title", "x"}, {"editbox-can-rename-event", "may-rename"},
                                        {"editbox-can-rename-target", "ui.root.nobody"}}),
                         textView("b", {{"title", "x"}})}),
              nullptr)
        << lastError;
    auto* a = view<RecordingTextView>("ui.root.a");
    // The target decides; without one nothing happens and nothing fails.
    EXPECT_EQ(a->checkEditBoxRename(0, true), nullptr);
    EXPECT_FALSE(a->isEditBoxRequested());
    // Granted (ask false), the edit box opens at the next area update.
    EXPECT_EQ(a->checkEditBoxRename(-1, false), nullptr);
    EXPECT_TRUE(a->isEditBoxRequested());
    EXPECT_EQ(a->getPendingEditParagraph(), -1);
    layout();
    EXPECT_FALSE(a->isEditBoxRequested());
    // Without a can-rename event asking grants at once.
    auto* b = view<RecordingTextView>("ui.root.b");
    EXPECT_EQ(b->checkEditBoxRename(3, true), nullptr);
    EXPECT_TRUE(b->isEditBoxRequested());
    EXPECT_EQ(b->getPendingEditParagraph(), 3);
}

TEST_F(TextView, SetSelectedParagraphKeepsTheSelectionValid)
{
    ASSERT_NE(loadViews({textView("a", {{"is-paragraph-selectable", "true"}, {"allow-no-paragraphs", "true"}}),
                         textView("ear")}),
              nullptr)
        << lastError;
    auto* v = view<RecordingTextView>("ui.root.a");
    auto* ear = view<RecordingTextView>("ui.root.ear");
    ear->listenObject(v->getFullName(), CString("selected-paragraph-changed"), CString("heard"));
    CTextWrapper& engine = *v->getTextWrapper();

    // Empty list, nothing selected: nothing to do.
    EXPECT_EQ(v->setSelectedParagraph(true), nullptr);
    EXPECT_EQ(engine.getSelectedParagraph(), -1);
    EXPECT_EQ(ear->heard, 0);

    engine.addParagraph(CString("a"));
    engine.addParagraph(CString("b"));
    EXPECT_EQ(v->setSelectedParagraph(true), nullptr);
    EXPECT_EQ(engine.getSelectedParagraph(), 0);
    EXPECT_EQ(ear->heard, 1);

    // A selection past the end moves to the last paragraph.
    ASSERT_TRUE(engine.selectParagraph(1));
    engine.removeParagraph(1);
    engine.addParagraph(CString("c"));
    engine.addParagraph(CString("d"));
    EXPECT_EQ(v->setSelectedParagraph(false), nullptr);
    EXPECT_EQ(engine.getSelectedParagraph(), 1);
    EXPECT_EQ(ear->heard, 1);

    // The selected paragraph turned disabled: the event goes out although the index stays.
    engine.setParagraphText(1, CString("[N/A]c"));
    EXPECT_EQ(v->setSelectedParagraph(true), nullptr);
    EXPECT_EQ(ear->heard, 2);
}

TEST_F(TextView, DebugDumpCarriesTheLayout)
{
    RecordingTextView* v = loadViews({textView("a", {{"title", "ab"}})});
    ASSERT_NE(v, nullptr) << lastError;
    log.lines.clear();
    EXPECT_EQ(v->writeDebugXml(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(loggedCount("TextSize 13.00 x 13.00"), 1);
    EXPECT_EQ(loggedCount("Paragraph[0].Line[0].Height 13.00"), 1);
    EXPECT_EQ(loggedCount("title=\"ab\""), 1);
}

// ---- Layout

TEST_F(TextView, ContentSizeInUnscaledPixels)
{
    struct Case
    {
        const char* readOnly;
        const char* wrapped;
        double width;
    };
    // At scale 2 "ab" is 13 + 13 = 26 pixels wide and ceil(2 x 12.998 ... ) = 26 high.
    for (const Case& c : {Case{"false", "false", 14.0}, Case{"true", "false", 13.0}, Case{"true", "true", -1.0}})
    {
        RecordingTextView* v = loadViews({textView("a", {{"title", "ab"}, {"is-read-only", c.readOnly},
                                                        {"is-text-wrapped", c.wrapped}})});
        ASSERT_NE(v, nullptr) << lastError;
        setScale(2.0);
        EXPECT_EQ(v->updateContentSize(), nullptr);
        const double height = std::ceil(2.0 * 10.0 * 0.9998 + 2.0 * 3.0) / 2.0;
        EXPECT_EQ(v->getAttrDouble("compact-height"), height) << c.readOnly << c.wrapped;
        if (c.width >= 0.0)
            EXPECT_EQ(v->getAttrDouble("compact-width"), c.width) << c.readOnly;
        else
            EXPECT_TRUE(v->getAttrString("compact-width").isEmpty()) << "a wrapped view leaves its width";
    }
}

TEST_F(TextView, MaxTextHeightLimitsTheHeight)
{
    // Five rows of 13 pixels with gaps: 65 + 4 x 10 = 105, 65 + 4 x 11.25 = 110.
    struct Case
    {
        const char* limit;
        const char* spacing;
        double height;
    };
    for (const Case& c : {Case{"100", "10", 105.3}, Case{"100", "11.25", 100.0}, Case{"1", "10", -1.0},
                          Case{"0", "10", -1.0}})
    {
        RecordingTextView* v = loadViews({textView("a", {{"max-text-height", c.limit}, {"paragraph-spacing", c.spacing}})});
        ASSERT_NE(v, nullptr) << lastError;
        v->getTextWrapper()->clearParagraphs();
        for (const char* text : {"1", "2", "3", "4", "5"})
            v->getTextWrapper()->addParagraph(CString(text));
        EXPECT_EQ(v->handleViewAreaUpdate(v->lastTotalRect(), v->lastClipRect()), nullptr);
        if (c.height < 0.0)
            EXPECT_EQ(ulm_test::text8(v->getAttrString("height")), "compact") << c.limit;
        else
            EXPECT_DOUBLE_EQ(v->getAttrDouble("height"), c.height) << c.spacing;
    }
}

// A scrollable list whose ten rows make 10 x 13 + 9 x 70/9 = 200 pixels of text.
RecordingTextView* loadScrollList(TextView& t, const char* height, const char* selected)
{
    RecordingTextView* v = t.loadViews({TextViewFixture::textView(
        "a", {{"is-scrollable", "1"}, {"height", height}, {"paragraph-spacing", "7.777777777777778"},
              {"is-paragraph-selectable", "true"}, {"selected-paragraph", selected}})});
    return v;
}

TEST_F(TextView, ScrollRatioSnapsToWholeAboveNinetyNinePercent)
{
    Node list = textView("a", {{"is-scrollable", "1"}, {"height", "199"}, {"paragraph-spacing", "7.777777777777778"}});
    list.kids.push_back(Node{"ui:view", "scroller-v", {{"placement", "overlay"}}, {Node{"ui:view", "bar"}}});
    RecordingTextView* v = loadViews({list});
    ASSERT_NE(v, nullptr) << lastError;
    for (int i = 1; i < 10; ++i)
        v->getTextWrapper()->addParagraph(CString("x"));
    layout();
    double w = 0.0, h = 0.0;
    v->getTextWrapper()->getTextSize(w, h);
    ASSERT_DOUBLE_EQ(h, 200.0);
    ASSERT_EQ(v->lastClipRect()[3], 199.0);
    EXPECT_EQ(set(v, "offset-y", "0.3"), "");
    EXPECT_DOUBLE_EQ(v->getAttrDouble("offset-y"), 0.3);
    EXPECT_EQ(v->updateScrollRatios(), nullptr);
    EXPECT_EQ(v->getAttrDouble("ratio-y"), 1.0);
    EXPECT_EQ(v->getAttrDouble("offset-y"), 0.0);
    // The scroller bar steps by one text row of the visible height.
    EXPECT_DOUBLE_EQ(view("ui.root.a.scroller-v.bar")->getAttrDouble("scroll-step-size"), 13.0 / 199.0);

    // Half visible: the ratio stays and an offset past the end comes back to 1 - ratio.
    EXPECT_EQ(set(v, "height", "100"), "");
    layout();
    EXPECT_EQ(set(v, "offset-y", "0.9"), "");
    EXPECT_EQ(v->updateScrollRatios(), nullptr);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("ratio-y"), 0.5);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("offset-y"), 0.5);
}

// The content pass of the layout run measures a text view, which tells its scroller bars ("update-scroller"): a
// listener there may destroy the view, or the whole window when the view is the window's root. The view goes once
// the pass is done with it, and the run carries on with what is left (nothing, once the window went). Blocks come
// from the system heap meanwhile, so that the address checker sees a touch of what was freed.
TEST_F(TextView, AViewDestroyedByAListenerWhileItIsMeasuredGoesOnceMeasured)
{
    for (const DestroyingListener& c : kDestroyingListeners)
    {
        SCOPED_TRACE(c.sender);
        SystemHeapOnly heapOnly;
        const Node::Attrs scrolling{{"is-scrollable", "1"}, {"height", "100"}};
        Node tree = renderedWindow({textView("a", scrolling), textView("b"), textView("listener")}, {},
                                   textColours());
        Node& root = tree.kids[0].kids.back();
        if (std::string(c.sender) == "ui.root")
        {
            // The root is the measured text view: the window's whole. A root never scrolls; for a second after
            // it was made it keeps its selection in view, which tells the scroller bars as well.
            root.tag = "test:textview-rec";
            for (const auto& attr :
                 textView("root", {{"is-paragraph-selectable", "true"}, {"selected-paragraph", "5"}}).attrs)
                if (attr.first != "placement" && attr.first != "width" && attr.first != "height")
                    root.attrs.push_back(attr);
        }
        ASSERT_NE(load(tree), nullptr) << lastError;
        auto* v = view<RecordingTextView>(c.sender);
        auto* b = view<RecordingTextView>("ui.root.b");
        ASSERT_NE(v, nullptr);
        for (int i = 1; i < 10; ++i)
            v->getTextWrapper()->addParagraph(CString("x"));
        layout();
        ASSERT_GE(v->lastClipRect()[3], 1.0);
        view<CObject>(c.listener)->listenObject(v->getFullName(), CString("update-scroller"),
                                                CString("release-child-bridged"));
        const int bUpdates = b->contentUpdates;
        CValueNetwork* network = v->getArea()->network();
        for (CView* queued : {static_cast<CView*>(b), static_cast<CView*>(v)})
            network->requestContentUpdate(queued->getArea());

        CError* error = rootView()->requestViewAreaUpdate();
        EXPECT_EQ(error, nullptr) << errorText(error);
        CError::release(error);
        EXPECT_EQ(view<CObject>(c.sender), nullptr);
        if (view("ui.root"))
        {
            EXPECT_EQ(b->contentUpdates, bUpdates + 1);
        }
    }
}

TEST_F(TextView, ScrollToSelection)
{
    RecordingTextView* v = loadScrollList(*this, "100", "0");
    ASSERT_NE(v, nullptr) << lastError;
    CTextWrapper& engine = *v->getTextWrapper();
    for (int i = 1; i < 10; ++i)
        engine.addParagraph(CString("x"));
    layout();
    EXPECT_EQ(set(v, "ratio-y", "0.5"), "");

    ASSERT_EQ(v->getRememberedSelection(), 0);
    ASSERT_GE(v->lastTotalRect()[3], 1.0);
    // The first paragraph is at the top: only needed, nothing moves; forced, the offset goes to 0.
    EXPECT_EQ(set(v, "offset-y", "0.3"), "");
    EXPECT_EQ(v->scrollToSelection(1.0), nullptr);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("offset-y"), 0.3);
    EXPECT_EQ(v->scrollToSelection(0.0), nullptr);
    EXPECT_EQ(v->getAttrDouble("offset-y"), 0.0);

    // A selection past the last paragraph scrolls to the end.
    RecordingTextView* w = loadScrollList(*this, "100", "99");
    ASSERT_NE(w, nullptr) << lastError;
    for (int i = 1; i < 10; ++i)
        w->getTextWrapper()->addParagraph(CString("x"));
    layout();
    ASSERT_EQ(w->getRememberedSelection(), 99);
    EXPECT_EQ(set(w, "ratio-y", "0.5"), "");
    EXPECT_EQ(w->scrollToSelection(1.0), nullptr);
    EXPECT_DOUBLE_EQ(w->getAttrDouble("offset-y"), 0.5);
}

TEST_F(TextView, HighlightRectangles)
{
    RecordingTextView* v =
        loadViews({textView("a", {{"is-paragraph-selectable", "true"}, {"is-paragraph-hoverable", "true"}})});
    ASSERT_NE(v, nullptr) << lastError;
    CTextWrapper& engine = *v->getTextWrapper();
    engine.clearParagraphs();
    for (const char* text : {"a", "b", "c"})
        engine.addParagraph(CString(text));
    ASSERT_TRUE(engine.selectParagraph(1));
    layout();
    v->updateHighlightRects();
    const CIntRect& total = v->drawRegion(1)->ownRect;
    const auto own = [v](int32_t region) { return v->drawRegion(region)->ownRect; };

    // A paragraph's bar covers its row, below the gap of 10 before it: paragraph 1 at 23, paragraph 2 at 46.
    EXPECT_EQ(own(v->selectedBarRegion()), (CIntRect{total.x, total.y + 23, 200, 13}));
    engine.hover(false, 5.0, 50.0);
    EXPECT_EQ(engine.getHoveredParagraph(), 2);
    v->updateHighlightRects();
    EXPECT_EQ(own(v->hoverBarRegion()), (CIntRect{total.x, total.y + 46, 200, 13}));
    // Hovering the selected paragraph shows no hover bar.
    engine.hover(false, 5.0, 25.0);
    v->updateHighlightRects();
    EXPECT_EQ(own(v->hoverBarRegion()).w, 0);
    EXPECT_EQ(own(v->caretRegion()).w, 0);
}

} // namespace
