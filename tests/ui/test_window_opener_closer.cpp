// The window opener (requests per parent and template, waiting for an old window, timeouts, pop-ups, retries on
// the main window's frames) and the window closer (asking windows, answers, denials, completion).
#include <gtest/gtest.h>

#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "window_test_support.h"

namespace uitest {
namespace {

using namespace ulm;
using Lines = std::vector<std::string>;

// Drives the window opener and the window closer directly on small scenes, and checks results
// through object paths, request or queue counts and a journal of what the views heard. An opener
// test queues a request for a window path: if nothing sits at that path the child is created
// inside the call, otherwise the request waits for a timer run. A closer test builds a queue of
// windows, requests the close, and the answers come from the windows themselves or are fed in by
// hand. Paths resolve only in the loaded scene, so each test loads one first, and it clears the
// journal between stages to compare whole lists.
class Opener : public WindowFixture
{
public:
    // The scene: a main window with an opener view "o" (holding "old" when asked) and the child templates.
    CObject* loadOpenerScene(bool withOld)
    {
        // An object at "ui.main.o.old" is what keeps a request for that path waiting; without it
        // the path is free.
        std::vector<Node> kids;
        if (withOld)
            kids.push_back(box("old"));
        // The templates cover three outcomes: "child" opens plainly, "popup" claims not to be
        // local, and "broken" is found but fails afterwards because its shared color does not
        // exist.
        return loadScene({
            Node{"template", "child", {{"placement", "top"}, {"width", "10"}, {"height", "10"}, {"window", "W"}}, {}, 1,
                 "test:event-view"},
            Node{"template", "popup",
                 {{"is-root-view", "1"}, {"window", ".window-renderer"}, {"is-popup-window", "1"},
                  {"is-local-popup", "0"}, {"width", "100"}, {"height", "60"}},
                 {Node{"test:window", "window-renderer"}}, 1, "test:event-view"},
            Node{"template", "broken", {{"shared-color", "ui.nothing"}}, {}, 1, "test:event-view"},
            windowNode("main", {box("o", {}, kids)}),
        });
    }
    CView* v(const char* path) const { return view(path); }
    CWindowOpener* opener() const { return view<CWindowOpener>("ui.window-shared-data.window-opener"); }
    // The window path is the one that must be free, and it need not be the new child's own path:
    // tests wait on "ui.main.o.old" while asking for a child "k". A null result means no error,
    // which also covers a request that only waits. The request carries is-local-popup=0, so a
    // local=1 in the journal cannot come from here.
    CError* queue(const char* tag, const char* child, const char* windowPath, bool showErrors = false,
                  const char* parent = "ui.main.o")
    {
        CAttributeMap attributes;
        attributes.getOrAdd("is-local-popup") = "0";
        return opener()->queueOpen(CString(parent), CString(tag), CString(child), attributes, CString(windowPath),
                                   showErrors);
    }
};

TEST_F(Opener, AFreeWindowPathCreatesTheChildBeforeTheCallReturns)
{
    ASSERT_NE(loadOpenerScene(false), nullptr) << lastError;
    CAttributeMap attributes;
    attributes.getOrAdd("title") = "T";
    // This test goes in through the shared data instead of the opener's queueOpen; the zero count
    // and null timer below show that nothing was left waiting.
    CError* e = shared()->openWindow(CString("ui.main.o"), CString("child"), CString("kid"), attributes,
                                     CString("ui.main.o.kid"), false);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    ASSERT_NE(v("ui.main.o.kid"), nullptr);
    EXPECT_EQ(v("ui.main.o.kid")->getAttrString("title"), "T");
    EXPECT_EQ(journal(), (Lines{"o popup-created local=0 window=W tag=child"}));
    EXPECT_EQ(opener()->requestCount(), 0);
    EXPECT_EQ(opener()->getRetryTimer(), nullptr);
}

TEST_F(Opener, ARequestMadeWhileOpeningIsOpenedInTheSameRun)
{
    ASSERT_NE(loadOpenerScene(false), nullptr) << lastError;
    // Set before the call, so that "o" makes a second request, for a child "again", while the
    // first one is still being opened.
    EXPECT_EQ(set(v("ui.main.o"), "requeue", "child"), "");
    CError* e = queue("child", "kid", "ui.main.o.kid");
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_NE(v("ui.main.o.kid"), nullptr);
    EXPECT_NE(v("ui.main.o.again"), nullptr);
    // Both lines are equal because the journal records the template and not the child's name; the
    // two path checks above tell the children apart.
    EXPECT_EQ(journal(), (Lines{"o popup-created local=0 window=W tag=child", "o popup-created local=0 window=W tag=child"}));
    EXPECT_EQ(opener()->requestCount(), 0);
}

TEST_F(Opener, ARenewedRequestKeepsOneEntryWithTheLaterArguments)
{
    ASSERT_NE(loadOpenerScene(true), nullptr) << lastError;
    CError* e = queue("child", "k1", "ui.main.o.old");
    ASSERT_EQ(e, nullptr) << errorOf(e);
    loop->advanceSeconds(1.0);
    e = queue("child", "k2", "ui.main.o.old");
    ASSERT_EQ(e, nullptr) << errorOf(e);
    ASSERT_EQ(opener()->requestCount(), 1);
    // Parent and template match the first request, so the second call replaced its child name and
    // restarted its time: 1 s at the start plus 1 s advanced gives 2.0.
    EXPECT_EQ(opener()->request(0)->childName, "k2");
    EXPECT_DOUBLE_EQ(opener()->request(0)->timeStamp, 2.0); // the loop's clock starts at 1 s
    EXPECT_EQ(opener()->request(0)->waitTimeout, 5.0);
    EXPECT_NE(opener()->getRetryTimer(), nullptr);
    // Another template is another request.
    e = queue("popup", "p", "ui.main.o.old");
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(opener()->requestCount(), 2);
    EXPECT_EQ(journal(), Lines{});
}

TEST_F(Opener, AWaitingRequestStaysUntilItsTimeoutAndThenGoes)
{
    ASSERT_NE(loadOpenerScene(true), nullptr) << lastError;
    CError* e = queue("child", "k", "ui.main.o.old");
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // The request was stamped at 1 s and the clock now reads 6 s, an age of exactly 5 s. The limit
    // must be passed, not just reached, before the request is dropped.
    loop->advanceSeconds(5.0);
    e = opener()->onUpdateTimer();
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(opener()->requestCount(), 1); // exactly at the timeout
    loop->advance(1);
    e = opener()->onUpdateTimer();
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(opener()->requestCount(), 0);
    EXPECT_EQ(opener()->getRetryTimer(), nullptr);
    // "old" was there all the time, so the request expired without opening anything, and the run
    // reported no error for it.
    EXPECT_EQ(v("ui.main.o.k"), nullptr);
}

TEST_F(Opener, APopUpTellsItsWindowAndIsAlwaysLocalToTheParent)
{
    ASSERT_NE(loadOpenerScene(false), nullptr) << lastError;
    CError* e = queue("popup", "pop", "ui.main.o.pop");
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // The main window hears of the pop-up before the opener view does. Template and request both
    // said is-local-popup=0, yet the view is told local=1: the opener's own choice wins.
    EXPECT_EQ(journal(),
              (Lines{"main popup-changed opener=ui.main.o popup=ui.main.o.pop",
                     "o popup-created local=1 window=.window-renderer tag=popup"}));
}

TEST_F(Opener, WaitingRequestsOpenOnTheMainWindowsFramesOnceTheOldWindowIsGone)
{
    ASSERT_NE(loadOpenerScene(true), nullptr) << lastError;
    // Names the window whose frames drive the retries; the timeout test calls onUpdateTimer by
    // hand instead.
    shared()->setMainWindow(window("ui.main"));
    CError* e = queue("child", "k", "ui.main.o.old");
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // This frees the path, but the request is opened only by a later frame. The frame after 0.1 s
    // is too early, the one after 0.2 s in total opens it.
    v("ui.main.o.old")->destroy();
    loop->advanceSeconds(0.1);
    render("ui.main");
    EXPECT_EQ(opener()->requestCount(), 1); // not before the update interval
    loop->advanceSeconds(0.1);
    render("ui.main");
    EXPECT_EQ(opener()->requestCount(), 0);
    EXPECT_NE(v("ui.main.o.k"), nullptr);
    EXPECT_EQ(journal(), (Lines{"o popup-created local=0 window=W tag=child"}));
    // Nothing waits: the opener no longer follows the frames.
    EXPECT_EQ(opener()->getRetryTimer(), nullptr);
    journal().clear();
    loop->advanceSeconds(1.0);
    render("ui.main");
    EXPECT_EQ(journal(), Lines{});
}

TEST_F(Opener, CreationErrorsAreReturnedOrShownAndMissingParentsForgotten)
{
    ASSERT_NE(loadOpenerScene(false), nullptr) << lastError;
    const std::string error = errorOf(queue("nope", "k", "ui.main.o.k"));
    // rfind with position 0 tests for a prefix: the message comes first, and the text after it
    // names the source that raised it.
    EXPECT_EQ(error.rfind("Run-time template 'nope' does not exist.\n", 0), 0u) << error;
    EXPECT_NE(error.find("UI/CWindowOpener"), std::string::npos);
    // A failed run leaves the queue as it was.
    EXPECT_EQ(opener()->requestCount(), 1);

    // A window failing its start is not left behind.
    ASSERT_NE(loadOpenerScene(false), nullptr) << lastError;
    // Here the template exists and the failure comes later, so the half-made window has to be
    // taken away again as well as the error returned.
    EXPECT_NE(errorOf(queue("broken", "b", "ui.main.o.b")).find("Unable to find shared color."), std::string::npos);
    EXPECT_EQ(v("ui.main.o.b"), nullptr);

    // Asked to, the parent shows the error in its error window, which the opener opens in the same run.
    ASSERT_NE(loadOpenerScene(false), nullptr) << lastError;
    // Names the template for the parent's error window. The single journal line below is therefore
    // that window opening, not the failed "nope".
    EXPECT_EQ(set(v("ui.main.o"), "win-error-message-tag", "child"), "");
    CError* e = queue("nope", "k", "ui.main.o.k", true);
    // An error that was shown is not returned too, and the failed request leaves the queue, unlike
    // in the first case above.
    EXPECT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(opener()->requestCount(), 0);
    ASSERT_NE(v("ui.main.o.popup-1"), nullptr);
    EXPECT_EQ(v("ui.main.o.popup-1")->getAttrString("title-message"), "Run-time template 'nope' does not exist.");
    EXPECT_EQ(journal(), (Lines{"o popup-created local=0 window=W tag=child"}));
    journal().clear();

    // The first parent does not exist. The second does, as the opener itself lives under it, but
    // it is treated the same way: both requests are dropped without an error or a journal line.
    e = queue("child", "k", "ui.main.o.k", false, "ui.nowhere");
    EXPECT_EQ(e, nullptr) << errorOf(e);
    e = queue("child", "k", "ui.window-shared-data.k", false, "ui.window-shared-data");
    EXPECT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(opener()->requestCount(), 0);
    EXPECT_EQ(journal(), Lines{});
}

// ---- closer

class Closer : public WindowFixture
{
public:
    // Windows a, b and c answering as given, and the target renderer "ui.t.window-renderer".
    CObject* loadCloserScene(const char* a, const char* b, const char* c = "")
    {
        // "confirm", "deny" and "fail" take effect while the window is being asked; with an empty
        // value or "later" the close stays open until the test answers by hand.
        return loadScene({windowNode("a", {}, {{"close-answer", a}}), windowNode("b", {}, {{"close-answer", b}}),
                          windowNode("c", {}, {{"close-answer", c}}), windowNode("t", {})});
    }
    CView* v(const char* path) const { return view(path); }
    CWindowCloser* closer() const { return shared()->getWindowCloser(); }
    uint32_t makeQueue(std::initializer_list<const char*> windows, const char* target = "ui.t.window-renderer")
    {
        // The target is only a name at this point, so a queue can be made for an object that does
        // not exist. Windows are asked in the order they are added.
        const uint32_t id = closer()->createQueue(CString(target));
        for (const char* w : windows)
            closer()->addWindow(id, CString(w));
        return id;
    }
    // Plays a window's late reply. The request carries the queue id and the closer's full name,
    // which tie the answer to its queue. The cast is unchecked, so the path must name an
    // EventView.
    CError* answer(const char* window, uint32_t id, bool confirm)
    {
        CAttributeMap request;
        request.getOrAdd("queue-id").setInt(int32_t(id));
        request.getOrAdd("window-closer").setString(closer()->getFullName());
        return static_cast<EventView*>(v(window))->answer(request, confirm ? "confirm-close-window"
                                                                           : "deny-close-window");
    }
};

TEST_F(Closer, ConfirmationsAtOnceCloseBeforeRequestCloseReturns)
{
    ASSERT_NE(loadCloserScene("confirm", "confirm"), nullptr) << lastError;
    const uint32_t id = makeQueue({"ui.a", "ui.b"});
    EXPECT_EQ(id, 1u);
    CError* e = closer()->requestClose(id);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // The target is told to close only after the last confirmation, and both windows confirm while
    // being asked, so the whole sequence fits inside requestClose.
    EXPECT_EQ(journal(), (Lines{"a pre-close-window", "b pre-close-window", "t perform-close-window"}));
    EXPECT_EQ(closer()->queueCount(), 0);
    EXPECT_EQ(makeQueue({}), 2u); // ids are never reused
}

TEST_F(Closer, AnImmediateDenialCancelsWithoutAskingTheRest)
{
    ASSERT_NE(loadCloserScene("deny", "confirm"), nullptr) << lastError;
    window("ui.t")->isClosePending = true; // as its "close-window" leaves it while asking
    CError* e = closer()->requestClose(makeQueue({"ui.a", "ui.b"}));
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(journal(), (Lines{"a pre-close-window"}));
    EXPECT_EQ(closer()->queueCount(), 0);
    EXPECT_FALSE(window("ui.t")->isClosePending); // still open: it may ask again
}

TEST_F(Closer, LaterAnswers)
{
    ASSERT_NE(loadCloserScene("", ""), nullptr) << lastError;
    // A denial by the second window after the first confirmed removes the queue; later answers find nothing.
    uint32_t id = makeQueue({"ui.a", "ui.b"});
    window("ui.t")->isClosePending = true;
    CError* e = closer()->requestClose(id);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(closer()->queueCount(), 1);
    EXPECT_TRUE(window("ui.t")->isClosePending);
    // "a" confirms, then the denial by "b" removes the queue. The last pair answers with an id
    // that is no longer known, which must be harmless: null, not an error.
    for (const auto& [window, confirm] : {std::pair{"ui.a", true}, {"ui.b", false}, {"ui.b", true}})
    {
        e = answer(window, id, confirm);
        EXPECT_EQ(e, nullptr) << errorOf(e);
    }
    EXPECT_EQ(closer()->queueCount(), 0);
    EXPECT_FALSE(window("ui.t")->isClosePending);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "t perform-close-window"), 0);

    // A window answering twice: the later answer counts (a denial before the first window answered waits).
    journal().clear();
    id = makeQueue({"ui.a", "ui.b"});
    e = closer()->requestClose(id);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // The denial by "b" comes while "a" has not answered, so the queue survives it. "b" then
    // overwrites it with a confirmation, and the answer by "a" completes the close.
    for (const auto& [window, confirm] : {std::pair{"ui.b", false}, {"ui.b", true}, {"ui.a", true}})
    {
        e = answer(window, id, confirm);
        EXPECT_EQ(e, nullptr) << errorOf(e);
    }
    EXPECT_EQ(journal().back(), "t perform-close-window");
    EXPECT_EQ(closer()->queueCount(), 0);

    // A queue without windows closes its object at once.
    journal().clear();
    e = closer()->requestClose(makeQueue({}));
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(journal(), (Lines{"t perform-close-window"}));
}

TEST_F(Closer, FailuresWhileAsking)
{
    ASSERT_NE(loadCloserScene("confirm", "fail", "later"), nullptr) << lastError;
    // A window that fails "pre-close-window" abandons the close silently.
    CError* e = closer()->requestClose(makeQueue({"ui.a", "ui.b", "ui.c"}));
    EXPECT_EQ(e, nullptr) << errorOf(e);
    // "c" is missing: the failure of "b" ends the asking, and the queue is removed although
    // requestClose returns null.
    EXPECT_EQ(journal(), (Lines{"a pre-close-window", "b pre-close-window"}));
    EXPECT_EQ(closer()->queueCount(), 0);

    // A name that is no view stops the asking; the queue stays.
    journal().clear();
    // The middle name does exist but has the wrong type. In contrast to the failing window above,
    // this error is returned and the queue is kept.
    const uint32_t id = makeQueue({"ui.a", "ui.t.window-renderer", "ui.c"});
    const std::string error = errorOf(closer()->requestClose(id));
    EXPECT_EQ(error.rfind("Incompatible type of object 'ui.t.window-renderer'", 0), 0u) << error;
    EXPECT_EQ(journal(), (Lines{"a pre-close-window"}));
    EXPECT_NE(closer()->findQueue(id), nullptr);

    // The object to close is gone when all confirmed: the find error, and the queue stays.
    const uint32_t gone = makeQueue({"ui.c"}, "ui.nothing");
    CError* e2 = closer()->requestClose(gone);
    // Asking succeeds even though the target is missing, because it is looked up only once all
    // windows have confirmed. The error therefore comes back from the answer that completes the
    // queue.
    ASSERT_EQ(e2, nullptr) << errorOf(e2);
    EXPECT_EQ(errorOf(answer("ui.c", gone, true)).rfind("Unable to find object 'ui.nothing'", 0), 0u);
    EXPECT_NE(closer()->findQueue(gone), nullptr);
}

} // namespace
} // namespace uitest
