// The view class chain: its names in the class records, adapters calling the virtual operations, creation.
#include <gtest/gtest.h>

#include "Core/CClassRecord.h"
#include "UI/CView.h"
#include "view_test_support.h"

using namespace ulm;
using namespace uitest;

namespace {

// The attribute names a view class must bind, 38 of them. The test compares the number of bound
// names as well, so a newly bound attribute has to be added here too.
const char* const kAttributes[] = {
    "alignment-h", "alignment-v", "compact-width", "compact-height", "draw-opacity", "inline-alignment-h",
    "inline-alignment-v", "inner-border", "is-disabled", "is-hidden", "is-inline-vertical", "is-new-inline-row",
    "is-visible", "max-width", "max-height", "min-ratio-x", "min-ratio-y", "min-width", "min-height", "offset-x",
    "offset-y", "opacity", "opaque-border", "outer-border", "placement", "ratio-x", "ratio-y", "scroller-width",
    "scroller-height", "spread", "width", "height", "is-click-through", "color", "debug-area", "image-set",
    "image-set-range", "is-gradient-animated"};
// The 34 event names expected on a view class. "release-child-bridged" is left out and checked on
// its own, which is why the expected event count is one higher than this list.
const char* const kEvents[] = {
    "set-state", "timer", "unset-state", "blur", "focus", "key-press", "key-release", "mouse-cancel",
    "mouse-cancel-r", "mouse-enter", "mouse-enter-top", "mouse-exit", "mouse-exit-top", "mouse-top-exit",
    "mouse-move", "mouse-press", "mouse-press-r", "mouse-release", "mouse-release-r", "mouse-wheel",
    "mouse-xbutton-press", "mouse-xbutton-release", "close-window", "drop-files", "dynamic-palette-updated",
    "gradient-timer", "minimize-window", "pre-close-window", "popup-closed", "popup-created", "popup-result",
    "popup-toggle", "request-view-area-updates", "show-message"};

TEST_F(ViewFixture, EveryNameIsBoundForBothTags)
{
    // Catches a name dropped from or added to either list by accident: 38 + 34 = 72.
    static_assert(std::size(kAttributes) + std::size(kEvents) == 72);
    // The third tag is the test's own view class. It has to show the same names and the same
    // counts, so a class built on the view gets the bindings without repeating them.
    for (const char* tag : {"ui:view", "ui:multichange-display-item", "test:view-rec"})
    {
        const CCreatorEntry* entry = CClassRegistry::instance().find(CString(tag));
        // An assertion and not an expectation, because the entry is dereferenced right below.
        ASSERT_NE(entry, nullptr) << tag;
        for (const char* name : kAttributes)
            EXPECT_NE(entry->record->attrHandlers.find(CString(name)), nullptr) << tag << " " << name;
        for (const char* name : kEvents)
            EXPECT_NE(entry->record->eventHandlers.find(CString(name)), nullptr) << tag << " " << name;
        EXPECT_NE(entry->record->eventHandlers.find(CString("release-child-bridged")), nullptr);
        EXPECT_EQ(entry->record->attrHandlers.count(), std::size(kAttributes));
        EXPECT_EQ(entry->record->eventHandlers.count(), std::size(kEvents) + 1);
    }
    // The two tags carry equal names but have separate class records, so a binding added to one
    // record does not appear in the other.
    EXPECT_NE(CClassRegistry::instance().find(CString("ui:view"))->record,
              CClassRegistry::instance().find(CString("ui:multichange-display-item"))->record);
}

TEST_F(ViewFixture, BothTagsMakeAViewWithTheSameBindings)
{
    // A failed load gives null and leaves its reason in lastError, so that text is streamed into
    // the failure message.
    ASSERT_NE(load(window({Node{"ui:multichange-display-item", "item", {{"width", "40"}, {"placement", "top"}}},
                           Node{"ui:view", "plain", {{"width", "40"}}}})),
              nullptr)
        << lastError;
    CView* item = view("ui.root.item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getArea()->value(kVarWidth), 40.0);
    EXPECT_EQ(item->getArea()->placement(), kPlaceTop);
    EXPECT_EQ(view("ui.root.plain")->getArea()->value(kVarWidth), 40.0);
    // Nothing was set for the cover, so it starts fully transparent, and the view agrees to be
    // painted.
    EXPECT_EQ(item->getCoverOpacity(), 0.0);
    EXPECT_TRUE(item->preparePaint());
    // The shared data reads the tree's clock once it has its children: the manual loop starts at 1 s.
    EXPECT_EQ(item->getCurrentTime(), 1.0);
    EXPECT_EQ(item->getRootView(), rootView());
}

TEST_F(ViewFixture, AdaptersCallTheOverrides)
{
    ASSERT_NE(load(window({Node{"test:view-rec", "rec", {{"opacity", "50%"}}},
                           Node{"test:view-rebind", "rebind"}})),
              nullptr)
        << lastError;
    auto* rec = view<RecordingView>("ui.root.rec");
    ASSERT_NE(rec, nullptr);
    // The attribute is applied once during the load, through the adapter to the override, and the
    // percentage arrives as a fraction: "50%" becomes 0.5.
    EXPECT_EQ(rec->opacityCalls, 1);
    EXPECT_EQ(rec->opacity, 0.5);

    // The override answers "mouse-press"; an error gets one location entry and no message on its way.
    CAttributeMap args;
    EXPECT_EQ(rec->runEvent(CString("mouse-press"), args), nullptr);
    EXPECT_EQ(rec->pressCalls, 1);
    // From here on the override returns an error. The helper's empty result means that setting the
    // attribute itself succeeded.
    EXPECT_EQ(set(rec, "fail-press", "1"), "");
    // The same failure is fetched twice, once by a direct call and once through the bound entry.
    // The difference between the two errors is what the adapter adds: one more line at the end,
    // naming the adapter's source file, with the first line unchanged.
    CError* direct = rec->onMousePress(args);
    ASSERT_NE(direct, nullptr);
    const CEventEntry* entry =
        CClassRegistry::instance().find(CString("test:view-rec"))->record->eventHandlers.find(CString("mouse-press"));
    CError* routed = entry->call(*rec, args);
    ASSERT_NE(routed, nullptr);
    EXPECT_EQ(routed->lineCount(), direct->lineCount() + 1);
    EXPECT_EQ(routed->line(0), direct->line(0));
    EXPECT_NE(ulm_test::text8(routed->line(routed->lineCount() - 1)).find("UI/CViewBaseCtlEvents"),
              std::string::npos);
    // Both errors belong to the caller and have to be released here.
    CError::release(direct);
    CError::release(routed);

    // A class that binds the name again replaces the view's binding.
    auto* rebind = view<RebindView>("ui.root.rebind");
    ASSERT_NE(rebind, nullptr);
    EXPECT_EQ(rebind->runEvent(CString("mouse-press"), args), nullptr);
    EXPECT_EQ(rebind->otherPressCalls, 1);
    // The inherited handler must not run as well: the new binding takes the place of the old one
    // and is not chained to it.
    EXPECT_EQ(rebind->pressCalls, 0);
}

// Each case breaks one thing a view looks up while it is initialised: the parent view, the
// window's shared data by path, the type of the object found there, and the root view of the
// parent.
TEST_F(ViewFixture, InitFailures)
{
    EXPECT_EQ(load(window({Node{"core:object", "holder", {}, {Node{"ui:view", "orphan"}}}})), nullptr);
    EXPECT_NE(lastError.find("Unable to locate parent view."), std::string::npos) << lastError;

    // A root view needs no parent view, so this load gets past the first lookup and stops at the
    // missing shared data.
    EXPECT_EQ(load(Node{"", "", {}, {Node{"ui:ui-event-bridge", "ui", {}, {Node{"ui:view", "root", {{"is-root-view", "1"}}}}}}}),
              nullptr);
    EXPECT_NE(lastError.find("Unable to find object 'ui.window-shared-data'"), std::string::npos) << lastError;

    // An object does exist at the expected path here, but it is a plain one, so the lookup
    // succeeds and the type check fails.
    EXPECT_EQ(load(windowWith(Node{"core:object", "window-shared-data"}, {})), nullptr);
    EXPECT_NE(lastError.find("Incompatible type of object 'ui.window-shared-data'"), std::string::npos)
        << lastError;

    // A parent view that was never initialised has no root view.
    ASSERT_NE(load(window({})), nullptr) << lastError;
    CObject* bare = nullptr;
    CError* e = rootView()->addChild(bare, CString("ui:view"), CString("bare"), false);
    ASSERT_EQ(e, nullptr) << errorText(e);
    CView* child = nullptr;
    // The child is created through the bare view, so it does find a parent view, and the failure
    // comes from the next step, asking that parent for its root.
    e = bare->createChild(child, CString("ui:view"), CString("child"), false, nullptr, nullptr);
    EXPECT_NE(errorText(e).find("Unable to locate root view."), std::string::npos) << errorText(e);
    CError::release(e);
}

TEST_F(ViewFixture, RequestViewAreaUpdateRunsTheWindow)
{
    ASSERT_NE(load(window({Node{"test:view-rec", "a", {{"placement", "top"}, {"width", "30"}, {"height", "10"}}},
                           Node{"ui:view", "b", {{"placement", "top"}, {"width", "20"}, {"height", "10"}}}})),
              nullptr)
        << lastError;
    auto* a = view<RecordingView>("ui.root.a");
    CView* b = view("ui.root.b");
    // The root is given a size first, so that the areas below it have room to be placed in.
    EXPECT_EQ(set(rootView(), "width", "100"), "");
    EXPECT_EQ(set(rootView(), "height", "50"), "");
    // Any view of the window runs the whole window's queues.
    CError* e = b->requestViewAreaUpdate();
    ASSERT_EQ(e, nullptr) << errorText(e);
    // Both views are placed at the top, one after the other: the first fills y 0 to 10, so the
    // second starts at y 10.
    EXPECT_EQ(a->getArea()->totalRect()[2], 30.0);
    EXPECT_EQ(b->getArea()->totalRect()[1], 10.0);
    EXPECT_GE(a->reports, 1);

    // The recording view now refuses updates. Its width is changed as well so that its area has
    // something new to report; otherwise the next run might not reach it.
    EXPECT_EQ(set(a, "fail-update", "1"), "");
    EXPECT_EQ(set(a, "width", "40"), "");
    e = b->requestViewAreaUpdate();
    const std::string text = errorText(e);
    CError::release(e);
    // The request was made on b but the error comes from a. The text starts with the refusal
    // itself, and the location entries collected on the way out follow, among them one with the
    // path of b.
    EXPECT_EQ(text.rfind("Update refused.\n", 0), 0u) << text;
    EXPECT_NE(text.find("UI/CViewBasePlacement"), std::string::npos) << text;
    EXPECT_NE(text.find(" // ui.root.b\n"), std::string::npos) << text;
}

} // namespace
