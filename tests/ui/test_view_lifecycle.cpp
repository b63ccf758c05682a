// The view lifecycle: loading a window wires views to the renderer, the sector map and their colour sets; area
// reports become pixel regions; teardown leaves the sector map in order.
#include <gtest/gtest.h>

#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "view_test_support.h"

using namespace ulm;
using namespace uitest;

namespace {

using ViewLifecycle = ViewFixture;

// Builds a node with a known 50 by 20 size, which the tests below rely on when they check
// rectangles. The three layout attributes go in after the caller's own, so a caller should not
// pass a placement, width or height of its own.
Node sized(const char* tag, const char* name, Node::Attrs attrs = {}, std::vector<Node> kids = {})
{
    attrs.emplace_back("placement", "top");
    attrs.emplace_back("width", "50");
    attrs.emplace_back("height", "20");
    return Node{tag, name, std::move(attrs), std::move(kids)};
}

// Walks every level of every sector and compares addresses only. It never reads through the
// pointer, so it may be called with a view that has already been destroyed.
bool filedAnywhere(const CSectorMap& map, const CViewProperties* v)
{
    for (int32_t s = 0; s < map.sectorCount(); ++s)
        for (const auto& level : map.sector(s)->levels)
            for (const CViewProperties* p : level.value)
                if (p == v)
                    return true;
    return false;
}

TEST_F(ViewLifecycle, LoadingWiresTheWindowAndDeliversTheFirstRectangles)
{
    ASSERT_NE(load(renderedWindow({sized("ui:view", "a", {}, {sized("ui:view", "b")})})), nullptr) << lastError;
    CView* root = rootView();
    CView* a = view("ui.root.a");
    CView* b = view("ui.root.a.b");
    // The ready call must come exactly once, while the number of bounds reports during loading is
    // left open. That is why the count is read again further down before the reports are tested.
    EXPECT_EQ(renderer()->readyCalls, 1);
    EXPECT_GE(renderer()->boundsCalls, 1);

    // Only the root hands out the sector map. A child returns null here and has to reach the map
    // through its root view.
    EXPECT_NE(root->getSectorMap(), nullptr);
    EXPECT_EQ(a->getSectorMap(), nullptr);
    EXPECT_EQ(a->getRootCView(), root);
    EXPECT_EQ(root->getRootCView(), root);
    EXPECT_EQ(b->parentView(), a);
    EXPECT_EQ(root->parentView(), nullptr);
    // The renderer counts as a child but is not a view, so childView() returns null at its index.
    // Loops up to childCount() have to check for that.
    ASSERT_EQ(root->childCount(), 2); // the view and the renderer
    EXPECT_EQ(root->childView(0), a);
    EXPECT_EQ(root->childView(1), nullptr);

    // A view starts with two regions: 0 has no clip parent and 1 is clipped by 0. Here nothing
    // cuts the view, so both clipped rectangles come out equal.
    ASSERT_EQ(a->drawRegionCount(), 2);
    EXPECT_EQ(a->drawRegion(0)->clipParent, nullptr);
    EXPECT_EQ(a->drawRegion(1)->clipParent, a->drawRegion(0));
    EXPECT_EQ(a->drawRegion(0)->ownRect.w, 50);
    EXPECT_EQ(a->drawRegion(0)->ownRect.h, 20);
    EXPECT_EQ(a->drawRegion(1)->clippedRect, a->drawRegion(0)->clippedRect);
    // The origin is taken from the last clip rectangle, so the check covers the 50 by 20 size
    // without fixing where the layout puts the view.
    EXPECT_EQ(a->visibleRect(), (CViewRect{double(a->lastClipRect()[0]), double(a->lastClipRect()[1]), 50, 20}));
    EXPECT_TRUE(a->isVisibleInLayout());

    // The root tells the renderer the bounds on every report, changed or not.
    const int bounds = renderer()->boundsCalls;
    double total[4] = {0, 0, 300, 200};
    for (int i = 0; i < 2; ++i)
    {
        // The returned error belongs to the caller. Its text has to be read before the release,
        // and the release also runs with null when the report succeeded.
        CError* e = root->handleViewAreaUpdate(total, total);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    EXPECT_EQ(renderer()->boundsCalls, bounds + 2);
    EXPECT_EQ(renderer()->readyCalls, 1);
}

TEST_F(ViewLifecycle, ARootWithoutARendererStillLaysOut)
{
    // The first value names no window at all, the second names an object that exists but is not a
    // renderer. Loading must succeed for both and still give the child its width.
    for (const char* window : {"", "ui.window-shared-data"})
    {
        SCOPED_TRACE(window);
        ASSERT_NE(load(renderedWindow({sized("ui:view", "a")}, {{"window", window}})), nullptr) << lastError;
        EXPECT_EQ(view("ui.root.a")->drawRegion(0)->ownRect.w, 50);
    }
}

TEST_F(ViewLifecycle, PixelRectanglesSnapToAHundredTwentyEighthFirst)
{
    struct Case
    {
        double x;
        int32_t pixel;
    };
    // The value is rounded to a 128th, then to a whole pixel, with halves going away from zero.
    // 10.4961 * 128 = 1343.5008 becomes 1344, which is 10.5 and gives 11; 10.496 * 128 = 1343.488
    // becomes 1343, about 10.492, and gives 10. Rounding 10.4961 in a single step would also give
    // 10.
    for (const Case& c : {Case{10.496, 10}, Case{10.4961, 11}, Case{-10.4961, -11}, Case{10.5, 11}, Case{-0.5, -1}})
    {
        const double r[4] = {c.x, c.x, 1.0, 1.0};
        const CIntRect p = pixelRect(r);
        EXPECT_EQ(p.x, c.pixel) << c.x;
        EXPECT_EQ(p.y, c.pixel) << c.x;
    }
    // Edges, not sizes, are snapped: 0.4 + 1.2 ends at 1.6, so the pixel rectangle is 0..2.
    const double edge[4] = {0.4, 0.0, 1.2, 1.0};
    // The right edge 1.6 snaps to 205 / 128, about 1.602, and so to 2, while the left edge 0.4
    // goes to 0. Rounding the width 1.2 by itself would give 1 and lose a pixel column.
    EXPECT_EQ(pixelRect(edge), (CIntRect{0, 0, 2, 1}));
    EXPECT_EQ(intersectPixelRects({0, 0, 10, 10}, {5, 5, 10, 10}), (CIntRect{5, 5, 5, 5}));
    // Rectangles that miss each other give zero sizes, not negative ones: on x the overlap would
    // be 10 - 20 = -10. Both sizes become zero even if only one axis misses, as in the touching
    // case, where the y ranges overlap fully.
    EXPECT_EQ(intersectPixelRects({20, 30, 10, 10}, {0, 0, 10, 10}), (CIntRect{20, 30, 0, 0}));
    EXPECT_EQ(intersectPixelRects({10, 0, 10, 10}, {0, 0, 10, 10}), (CIntRect{10, 0, 0, 0})); // touching
}

TEST_F(ViewLifecycle, RegionsAndTheOpaqueRectangle)
{
    ASSERT_NE(load(renderedWindow({sized("ui:view", "plain"), sized("ui:view", "opaque", {{"opaque-border", "2"}})})),
              nullptr)
        << lastError;
    CView* plain = view("ui.root.plain");
    CView* opaque = view("ui.root.opaque");
    // Added regions follow the two built-in ones, so the first gets index 2, and they hang below
    // region 0 rather than region 1.
    const int32_t extra = plain->addDrawRegion();
    EXPECT_EQ(extra, 2);
    EXPECT_EQ(plain->drawRegion(2)->clipParent, plain->drawRegion(0));
    plain->drawRegion(2)->ownRect = {0, 0, 1000, 1000};

    // A total rectangle wholly outside the clip.
    const double clip[4] = {0, 0, 40, 40};
    const double outside[4] = {100.2, 50.7, 20, 20};
    ASSERT_EQ(plain->handleViewAreaUpdate(outside, clip), nullptr);
    // Region 0 takes the clip and region 1 the total rectangle cut by it. With no overlap, region
    // 1 keeps its snapped origin, 100.2 to 100 and 50.7 to 51, with no size.
    EXPECT_EQ(plain->drawRegion(0)->clippedRect, (CIntRect{0, 0, 40, 40}));
    EXPECT_EQ(plain->drawRegion(1)->clippedRect, (CIntRect{100, 51, 0, 0}));
    EXPECT_FALSE(plain->drawRegion(1)->opaque);
    // The region's own 1000 by 1000 rectangle is larger than the clip, so the result is the clip
    // itself. The total rectangle lying outside does not matter to it.
    EXPECT_EQ(plain->drawRegion(2)->clippedRect, (CIntRect{0, 0, 40, 40}));

    // The border shrinks the total rectangle, then the clip cuts it; floor and ceil keep it covering.
    const double total[4] = {0, 0, 20, 20};
    const double partClip[4] = {5.5, 5, 100, 100};
    ASSERT_EQ(opaque->handleViewAreaUpdate(total, partClip), nullptr);
    EXPECT_TRUE(opaque->drawRegion(1)->opaque);
    // The border of 2 turns 0..20 into 2..18. The clip then leaves 5.5..18 on x and 5..18 on y;
    // floor and ceil make both 5..18, which is 13 pixels.
    EXPECT_EQ(opaque->drawRegion(1)->opaqueRect, (CIntRect{5, 5, 13, 13}));
    // Nothing of the opaque part is visible.
    const double farClip[4] = {30, 30, 10, 10};
    // The opaque part 2..18 and the clip 30..40 do not meet, so the flag set by the previous
    // report has to be cleared again.
    ASSERT_EQ(opaque->handleViewAreaUpdate(total, farClip), nullptr);
    EXPECT_FALSE(opaque->drawRegion(1)->opaque);
}

TEST_F(ViewLifecycle, AreaUpdatesAreSentOnlyForChangesBeyondTheTolerance)
{
    ASSERT_NE(load(renderedWindow({sized("ui:view", "a"), sized("test:view-rec", "listener")})), nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    auto* listener = view<RecordingView>("ui.root.listener");
    // The listener counts the reports in its "mouse-exit" handler.
    listener->listenObject(a->getFullName(), CString("view-area-update"), CString("mouse-exit"));
    double total[4] = {100, 100, 50, 20};
    ASSERT_EQ(a->handleViewAreaUpdate(total, total), nullptr);
    EXPECT_EQ(listener->exitCalls, 0); // not asked for yet

    // Reports are sent only after this request. The request sends nothing by itself, and repeating
    // the rectangles of the earlier, unsent report does not count as a change.
    ASSERT_EQ(a->runEvent(CString("request-view-area-updates")), nullptr);
    ASSERT_EQ(a->handleViewAreaUpdate(total, total), nullptr);
    EXPECT_EQ(listener->exitCalls, 0);
    double nearly[4] = {100 * (1 + 1e-16), 100, 50, 20};
    ASSERT_EQ(a->handleViewAreaUpdate(nearly, total), nullptr);
    EXPECT_EQ(listener->exitCalls, 0);
    double moved[4] = {100, 100, 50, 20.001};
    ASSERT_EQ(a->handleViewAreaUpdate(moved, total), nullptr);
    EXPECT_EQ(listener->exitCalls, 1);
    // Only the clip rectangle differs from the previous call, and that alone is enough for another
    // report.
    ASSERT_EQ(a->handleViewAreaUpdate(moved, moved), nullptr);
    EXPECT_EQ(listener->exitCalls, 2);
}

// A listener of "view-area-update" may destroy the view that reports, or the whole window: the report ends
// there, and the layout run touches neither the view nor its area again nor queues the area for repainting.
// Blocks come from the system heap meanwhile, so that the address checker sees a touch of what was freed.
TEST_F(ViewLifecycle, AListenerDestroyingTheReportingViewEndsTheReport)
{
    for (const DestroyingListener& c : kDestroyingListeners)
    {
        SCOPED_TRACE(c.sender);
        // Declared inside the loop so that it covers one sender at a time, from loading the window
        // to the last check.
        SystemHeapOnly heapOnly;
        CObject* tree = load(renderedWindow({sized("ui:view", "a", {{"is-scrollable", "1"}, {"is-auto-ratio-x", "1"}}),
                                             sized("ui:view", "listener")}));
        ASSERT_NE(tree, nullptr) << lastError;
        auto* sender = view(c.sender);
        CObject* listener = tree->findObject(CString(c.listener));
        ASSERT_NE(sender, nullptr);
        ASSERT_NE(listener, nullptr);
        listener->listenObject(sender->getFullName(), CString("view-area-update"), CString("release-child-bridged"));
        // Without this request the view would send no event, the listener would never run and
        // nothing would be destroyed.
        ASSERT_EQ(sender->runEvent(CString("request-view-area-updates")), nullptr);

        // Both pointers are fetched now because the sender may be gone after the layout run and
        // can no longer be asked for them.
        CValueNetwork* network = rootView()->getArea()->network();
        CViewArea* senderArea = sender->getArea();
        // The width has to differ from the loaded one, or the report would find no change and send
        // nothing. For the child that means 80 in place of the 50 from sized().
        sender->getArea()->setWidth(sender == rootView() ? 320 : 80);
        CError* error = rootView()->requestViewAreaUpdate();
        EXPECT_EQ(error, nullptr) << errorText(error);
        CError::release(error);
        EXPECT_EQ(view(c.sender), nullptr);
        // The network is looked at only while the root still exists. If the listener took the
        // whole window down, the pointer saved above must not be used.
        if (view("ui.root"))
        {
            const CAreaQueue* repaint = network->queue(kRepaintQueue);
            // A missing queue is as good as one without the area: in both cases nothing is left to
            // repaint for the destroyed view.
            EXPECT_TRUE(!repaint || !repaint->contains(senderArea));
        }
    }
}

TEST_F(ViewLifecycle, AutoRatioFollowsTheVisiblePartOfTheContent)
{
    struct Case
    {
        const char* width;
        const char* compact;
        const char* offset;
        double ratio;
        double offsetAfter;
    };
    // The ratio is width over compact width, and the offset is held to at most 1 - ratio: 100 /
    // 400 = 0.25 cuts 0.9 to 0.75 and leaves 0.5 alone. 396 / 400 = 0.99 stands, but 397 / 400 =
    // 0.9925 counts as everything visible, giving ratio 1 and offset 0. Content narrower than the
    // view also ends at ratio 1.
    const Case cases[] = {
        {"100", "400", "0.9", 0.25, 0.75}, {"100", "400", "0.5", 0.25, 0.5}, {"396", "400", "0", 0.99, 0.0},
        {"397", "400", "0", 1.0, 0.0},     {"100", "0.5", "0.3", 1.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.width) + " of " + c.compact);
        ASSERT_NE(load(renderedWindow(
                      {Node{"ui:view", "s",
                            {{"placement", "top"}, {"is-scrollable", "1"}, {"is-auto-ratio-x", "1"},
                             {"width", c.width}, {"height", "30"}, {"compact-width", c.compact},
                             {"offset-x", c.offset}}},
                       Node{"ui:view", "flat",
                            {{"placement", "top"}, {"is-auto-ratio-x", "1"}, {"width", "100"},
                             {"compact-width", "400"}}}},
                      {{"width", "500"}})),
                  nullptr)
            << lastError;
        CView* s = view("ui.root.s");
        EXPECT_DOUBLE_EQ(s->getAttrDouble("ratio-x"), c.ratio);
        EXPECT_DOUBLE_EQ(s->getAttrDouble("offset-x"), c.offsetAfter);
        // Only the x axis was asked to follow its content, so the y ratio stays unset.
        EXPECT_FALSE(s->getAttrBool("ratio-y"));
        EXPECT_EQ(view("ui.root.flat")->getAttrString("ratio-x").length(), 0); // not scrollable
    }
}

TEST_F(ViewLifecycle, SharedColourSets)
{
    // Two ways to borrow a set: "^" means the parent, and a full name reaches a view elsewhere in
    // the tree.
    ASSERT_NE(load(window({Node{"ui:view", "a", {{"color", "Button"}},
                                {Node{"ui:view", "b", {{"shared-color", "^"}, {"disabled-color", "Gone"}}}}},
                           Node{"ui:view", "c", {{"shared-color", "ui.root.a"}}}})),
              nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    CView* b = view("ui.root.a.b");
    CViewColors* colours = a->getColors();
    EXPECT_EQ(b->getColors(), colours);
    EXPECT_TRUE(b->areColorsBorrowed());
    EXPECT_FALSE(a->areColorsBorrowed());
    // The borrower's "disabled-color" lands in the shared set, so the owner sees it too. The
    // disabled text colour takes the same name, as none was given for it.
    EXPECT_EQ(colours->disabledName(), "Gone");
    EXPECT_EQ(colours->disabledTextName(), "Gone");
    EXPECT_EQ(colours->prefix(), "Button");
    // One reference each for the owner "a" and the borrowers "b" and "c". Every destroyed view
    // gives back its own.
    EXPECT_EQ(colours->references(), 3);
    // A borrower's own "color" is not its to apply.
    EXPECT_EQ(set(b, "color", "Other"), "");
    EXPECT_EQ(colours->prefix(), "Button");

    b->destroy();
    EXPECT_EQ(colours->references(), 2);
    EXPECT_EQ(a->getColors(), colours);

    // "c" outlives the set's owner and still reads a live set.
    a->destroy();
    CView* c = view("ui.root.c");
    EXPECT_EQ(c->getColors(), colours);
    // The set lives as long as its last reference, not as long as its owner. The owner's name
    // stays readable as text although that view is gone.
    EXPECT_EQ(colours->references(), 1);
    EXPECT_EQ(colours->ownerName(), "ui.root.a");
    EXPECT_NE(CView::getStateColor(c->getColors(), 0), nullptr);
}

TEST_F(ViewLifecycle, ARootIgnoresSharedColor)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "a"}}, {{"shared-color", "ui.root.a"}})), nullptr) << lastError;
    EXPECT_FALSE(rootView()->areColorsBorrowed());
    // The root's set is its own root set, which ends the chain. The child's set leads to it, and
    // the palette hangs there.
    EXPECT_EQ(rootView()->getColors()->rootSet(), rootView()->getColors());
    EXPECT_EQ(view("ui.root.a")->getColors()->rootSet(), rootView()->getColors());
    EXPECT_EQ(rootView()->getColors()->palette(), view<CDynamicPalette>("ui.palette"));
}

TEST_F(ViewLifecycle, ColorSlotsNameImageSlots)
{
    ASSERT_NE(load(window({Node{"ui:view", "dot", {{"color-slots", "a|.|b"}}},
                           Node{"ui:view", "gap", {{"color-slots", "a||b|"}}}})),
              nullptr)
        << lastError;
    // A dot keeps its place as a slot with an empty name, so "b" stays at index 2.
    const auto& dot = view("ui.root.dot")->getColors()->imageSlotNames();
    ASSERT_EQ(dot.count(), 3);
    EXPECT_EQ(dot[0], "a");
    EXPECT_EQ(dot[1].length(), 0);
    EXPECT_EQ(dot[2], "b");
    // Empty pieces, between two bars or after the last one, are dropped rather than kept as slots,
    // so "b" moves up to index 1.
    const auto& gap = view("ui.root.gap")->getColors()->imageSlotNames();
    ASSERT_EQ(gap.count(), 2);
    EXPECT_EQ(gap[1], "b");
    // No "color" was given, so the prefix is the default one.
    EXPECT_EQ(view("ui.root.gap")->getColors()->prefix(), "Panel");
}

TEST_F(ViewLifecycle, LeavingViewsLeaveTheSectorMap)
{
    ASSERT_NE(load(renderedWindow({sized("ui:view", "a", {}, {sized("ui:view", "b")})})), nullptr) << lastError;
    CView* root = rootView();
    CSectorMap* map = root->getSectorMap();
    // Sizing the map files the views into sectors. The two assertions before the destruction make
    // sure there is something to remove.
    ASSERT_TRUE(map->resize(root, 300, 200, 1.0));
    CView* a = view("ui.root.a");
    CView* b = view("ui.root.a.b");
    ASSERT_TRUE(filedAnywhere(*map, a));
    ASSERT_TRUE(filedAnywhere(*map, b));
    // Destroying "a" takes its child along, so both pointers are dead from here on and serve only
    // as addresses to compare.
    a->destroy();
    EXPECT_FALSE(filedAnywhere(*map, a));
    EXPECT_FALSE(filedAnywhere(*map, b));
}

TEST_F(ViewLifecycle, HidingAViewRepaintsTheWholeWindow)
{
    ASSERT_NE(load(renderedWindow({sized("ui:view", "a")}, {{"width", "1000"}, {"height", "600"}})), nullptr)
        << lastError;
    CSectorMap* map = rootView()->getSectorMap();
    ASSERT_TRUE(map->resize(rootView(), 1000, 600, 1.0));
    // The view is just 50 by 20, so with more than four sectors a repaint of the whole window can
    // be told from one of the view's own area.
    ASSERT_GT(map->sectorCount(), 4);
    // Drops what was marked before, so that the count below comes from hiding the view alone.
    map->dirtySet().clear();
    EXPECT_EQ(set(view("ui.root.a"), "is-hidden", "1"), "");
    EXPECT_EQ(int32_t(map->dirtySet().count()), map->sectorCount());
}

TEST_F(ViewLifecycle, InitFailures)
{
    // A name that leads nowhere and a name that leads to something other than a view fail with the
    // same message, and both stop the load.
    EXPECT_EQ(load(window({Node{"ui:view", "a", {{"shared-color", "ui.nothing"}}}})), nullptr);
    EXPECT_NE(lastError.find("Unable to find shared color."), std::string::npos) << lastError;
    EXPECT_EQ(load(window({Node{"ui:view", "a", {{"shared-color", "ui.window-shared-data"}}}})), nullptr);
    EXPECT_NE(lastError.find("Unable to find shared color."), std::string::npos) << lastError;

    // Builds a window with the given node in the palette's place. A node under another name leaves
    // "ui.palette" missing; one named "palette" of a plain type is found but does not fit.
    auto without = [](Node palette) {
        return Node{"", "", {},
                    {Node{"ui:ui-event-bridge", "ui", {},
                          {Node{"ui:window-shared-data", "window-shared-data"}, std::move(palette),
                           Node{"ui:view", "root", {{"is-root-view", "1"}}}}}}};
    };
    EXPECT_EQ(load(without(Node{"core:object", "elsewhere"})), nullptr);
    EXPECT_NE(lastError.find("Unable to find object 'ui.palette'"), std::string::npos) << lastError;
    EXPECT_EQ(load(without(Node{"core:object", "palette"})), nullptr);
    EXPECT_NE(lastError.find("Incompatible type of object 'ui.palette'"), std::string::npos) << lastError;
    // The message also names the object whose init failed, not just the one it was looking for.
    EXPECT_NE(lastError.find("ui.root"), std::string::npos) << lastError;
}

TEST_F(ViewLifecycle, ContentReadyErrorsStopTheRootsInit)
{
    // The indexes below go from the top node to the bridge, then to its third child, the root.
    // Changing the order of the bridge's children in the test window breaks that path.
    Node tree = renderedWindow({});
    // The renderer is the root's last child.
    tree.kids[0].kids[2].kids.back().attrs.emplace_back("fail-ready", "1");
    // The renderer's error travels up through the root's init, so the caller gets no tree at all
    // rather than one with a failed renderer.
    EXPECT_EQ(load(tree), nullptr);
    EXPECT_NE(lastError.find("Not ready."), std::string::npos) << lastError;
}

} // namespace
