// Events on one thread: runEvent, listen registrations, direct and bridged sends, re-entrant dispatch, bridged
// posts, sender records and sends by server id.
#include "event_test_support.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace evtest;
using ulm::CNotifyServer;

namespace {

using Events = EventFixture;
using Lines = std::vector<std::string>;

CError* testError(const char* text)
{
    return ULM_ERROR(nullptr, "Test/Events", ulm::emptyString(), text);
}

} // namespace

TEST_F(Events, RunEventCallsTheClassHandler)
{
    makeScene();
    CProbe* a = probe(root, "a");

    CError* e = a->runEvent("ping");
    EXPECT_EQ(e, nullptr);
    // A handler with arguments run without a map gets an empty one; with a map it gets that map.
    e = a->runEvent("note");
    EXPECT_EQ(e, nullptr);
    CAttributeMap args;
    args.getOrAdd("x") = "1";
    e = a->runEvent("note", args);
    EXPECT_EQ(e, nullptr);
    // A plain handler ignores a given map.
    e = a->runEvent("ping", args);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(journal(), (Lines{"a:ping", "a:note ", "a:note x=1", "a:ping"}));

    e = a->runEvent("no-such-event");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errorText(e).find("Unknown event 'no-such-event'.\n"), 0u) << errorText(e);
    EXPECT_NE(errorText(e).find("Core/CObject( "), std::string::npos);
    EXPECT_NE(errorText(e).find(" ) // a\n"), std::string::npos);
    CError::release(e);

    // A handler's error comes back with the object's location added.
    a->hook = [](CProbe&, CAttributeMap&) { return testError("@ulmstr_T_hook_Bad Bad hook."); };
    e = a->runEvent("hook");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lineCount(), 4); // message, Test/Events, the binding, Core/CObject
    EXPECT_EQ(str(e->line(0)), "Bad hook.");
    EXPECT_NE(str(e->line(3)).find(" ) // a"), std::string::npos);
    CError::release(e);
}

TEST_F(Events, SendStampsTheMapOnlyWhenTheSenderHasARecord)
{
    makeScene();
    CProbe* listener = probe(ui, "l");

    CAttributeMap args;
    send(sender, "update", args);
    EXPECT_TRUE(args.isEmpty());
    EXPECT_FALSE(serverOf(root).hasSender("sender"));

    listener->listenObject("sender", "other", "note");
    send(sender, "update", args);
    EXPECT_EQ(dump(args), "event-name=update;sender=sender");
    EXPECT_TRUE(journal().empty());

    // Without a server nothing happens.
    CObject* bare = makeRoot(false);
    CObject* lone = probe(bare, "lone");
    send(lone, "update");
}

TEST_F(Events, DirectAndForceBridgedDelivery)
{
    makeScene();
    CProbe* listener = probe(probe(ui, "panel"), "l");
    listener->listenObject("sender", "changed", "note");

    CAttributeMap args;
    args.getOrAdd("value") = "7";
    send(sender, "changed", args);
    EXPECT_EQ(journal(), (Lines{"l:note event-name=changed;sender=sender;value=7"}));
    EXPECT_TRUE(ui->queue().posted.empty());

    journal().clear();
    send(sender, "changed", true);
    EXPECT_TRUE(journal().empty());
    ASSERT_EQ(ui->queue().posted.size(), 1u);
    EXPECT_TRUE(ui->queue().deliver().empty());
    CString id;
    id.setInt(int32_t(listener->getObjectId()));
    EXPECT_EQ(journal(), (Lines{"l:note event-name=changed;listener=ui.panel.l;listener-id=" + str(id) +
                                ";listener-proc=note;sender=sender"}));

    // A listener outside any bridge owner's subtree is never called by a send; runEvent still works.
    journal().clear();
    CProbe* outside = probe(root, "outside");
    outside->listenObject("sender", "changed", "ping");
    EXPECT_EQ(serverOf(root).listenerCount("sender", "changed"), 2u);
    send(sender, "changed");
    send(sender, "changed", true);
    ui->queue().deliver();
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "outside:ping"), 0);
    CError* e = outside->runEvent("ping");
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(journal().back(), "outside:ping");
}

TEST_F(Events, ListenRegistrationRules)
{
    LogCapture log;
    makeScene();
    CProbe* l = probe(ui, "l");

    // The first registration for a sender and event stays, with its handler.
    l->listenObject("sender", "changed", "ping");
    l->listenObject("sender", "changed", "note");
    send(sender, "changed");
    EXPECT_EQ(journal(), (Lines{"l:ping"}));

    // An unknown handler is only logged.
    l->listenObject("sender", "other", "no-handler");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Event handler 'no-handler' not found in listenObject(). // ui.l"}));
    EXPECT_EQ(serverOf(root).listenerCount("sender", "other"), 0u);

    // Unlistening what is not registered changes nothing; the last registration takes the record away.
    l->unlistenObject("sender", "other");
    l->unlistenObject("nobody", "changed");
    EXPECT_TRUE(serverOf(root).hasSender("sender"));
    l->unlistenObject("sender", "changed");
    EXPECT_FALSE(serverOf(root).hasSender("sender"));
    EXPECT_TRUE(l->getListenMap().isEmpty());

    // A registration made without a server is never passed on.
    CObject* bare = makeRoot(false);
    CProbe* offline = probe(bare, "offline");
    offline->listenObject("sender", "changed", "ping");
    EXPECT_EQ(offline->getListenMap().count(), 1u);

    // Destroying a listener (its deinit) drops its registrations.
    l->listenObject("sender", "a", "ping");
    l->listenObject("sender", "b", "ping");
    l->listenObject("other", "a", "ping");
    EXPECT_EQ(serverOf(root).senderCount(), 2u);
    l->destroy();
    EXPECT_EQ(serverOf(root).senderCount(), 0u);
}

TEST_F(Events, UnlistenDuringDispatchCancelsTheQueuedCall)
{
    makeScene();
    const std::vector<CProbe*> ls = probesByAddress(ui, "l", 3);
    for (CProbe* l : ls)
        l->listenObject("sender", "changed", "hook");
    // The first listener takes the second one's queued call away.
    ls[0]->hook = [&](CProbe&, CAttributeMap&) {
        ls[1]->unlistenObject("sender", "changed");
        return nullptr;
    };
    send(sender, "changed");
    EXPECT_EQ(journal(), (Lines{str(ls[0]->getName()) + ":hook changed", str(ls[2]->getName()) + ":hook changed"}));

    // A listener destroyed by another's handler is not called either.
    journal().clear();
    ls[0]->hook = [&](CProbe&, CAttributeMap&) {
        ls[2]->destroy();
        return nullptr;
    };
    send(sender, "changed");
    EXPECT_EQ(journal(), (Lines{str(ls[0]->getName()) + ":hook changed"}));
    EXPECT_EQ(serverOf(root).listenerCount("sender", "changed"), 1u);
}

TEST_F(Events, NestedSendFromTheSameSenderKeepsEachEventsMap)
{
    makeScene();
    const std::vector<CProbe*> ab = probesByAddress(ui, "ab", 2);
    CProbe* first = ab[0];
    CProbe* second = ab[1];
    CProbe* c = probe(ui, "c");
    first->listenObject("sender", "outer", "hook");
    second->listenObject("sender", "outer", "note");
    c->listenObject("sender", "inner", "note");
    int nested = 0;
    first->hook = [&](CProbe&, CAttributeMap&) {
        ++nested;
        CAttributeMap inner;
        inner.getOrAdd("tag") = "in";
        return sender->sendEvent("inner", inner);
    };

    CAttributeMap outer;
    outer.getOrAdd("tag") = "out";
    send(sender, "outer", outer);
    // The outer event's remaining listener runs first, with the outer map; every listener runs once.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(journal(), (Lines{str(first->getName()) + ":hook outer",
                                str(second->getName()) + ":note event-name=outer;sender=sender;tag=out",
                                "c:note event-name=inner;sender=sender;tag=in"}));
}

TEST_F(Events, AFailingListenerDoesNotStopTheOthers)
{
    LogCapture log;
    makeScene();
    const std::vector<CProbe*> ls = probesByAddress(ui, "l", 3);
    for (CProbe* l : ls)
        l->listenObject("sender", "changed", "hook");
    ls[2]->listenObject("sender", "other", "ping");
    const Lines everyone{str(ls[0]->getName()) + ":hook changed", str(ls[1]->getName()) + ":hook changed",
                         str(ls[2]->getName()) + ":hook changed"};

    // The middle one fails: all three hear the event, in address order, and the send reports the failure.
    ls[1]->hook = [](CProbe&, CAttributeMap&) { return testError("@ulmstr_T_hook_Failed Failed."); };
    CError* e = sender->sendEvent("changed");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e->line(0)), "Failed.");
    EXPECT_NE(str(e->line(e->lineCount() - 1)).find("Core/CObject( "), std::string::npos);
    EXPECT_NE(str(e->line(e->lineCount() - 1)).find(" ) // sender"), std::string::npos);
    CError::release(e);
    EXPECT_EQ(journal(), everyone);

    // Two fail: the first failure is the one returned, the later one goes to the log.
    journal().clear();
    log.lines.clear();
    ls[0]->hook = [](CProbe&, CAttributeMap&) { return testError("@ulmstr_T_hook_First First."); };
    e = sender->sendEvent("changed");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e->line(0)), "First.");
    EXPECT_EQ(errorText(e).find("Failed."), std::string::npos);
    CError::release(e);
    EXPECT_EQ(journal(), everyone);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Failed."), 1);

    // Nothing was left queued for the next dispatch of that sender.
    journal().clear();
    send(sender, "other");
    EXPECT_EQ(journal(), (Lines{str(ls[2]->getName()) + ":ping"}));
}

TEST_F(Events, ARefusedPostDoesNotStopTheOtherListeners)
{
    LogCapture log;
    makeScene();
    // ui refuses and delivers on another thread; ui2 delivers on this one.
    std::thread::id foreign;
    std::thread([&] { foreign = std::this_thread::get_id(); }).join();
    ui->setBridgeThread(foreign);
    ui->queue().refuse = true;
    auto* ui2 = static_cast<CBridgeOwner*>(addInit(root, "test:bridge-owner", "ui2"));
    // Made alternately, so that a refused listener lies below the kept one whichever way the pool hands out
    // addresses.
    std::vector<CProbe*> refused, kept;
    for (int i = 0; i < 4; ++i)
    {
        refused.push_back(probe(ui, "refused"));
        kept.push_back(probe(ui2, "kept"));
    }
    std::sort(refused.begin(), refused.end());
    CProbe* k = *std::max_element(kept.begin(), kept.end());
    ASSERT_LT(refused[0], k);
    refused[0]->listenObject("sender", "changed", "ping");
    refused[3]->listenObject("sender", "changed", "ping");
    k->listenObject("sender", "changed", "hook");

    struct Case
    {
        bool forceBridged;
        bool keptFails;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}})
    {
        SCOPED_TRACE(std::to_string(c.forceBridged) + std::to_string(c.keptFails));
        journal().clear();
        log.lines.clear();
        k->hook = [&](CProbe&, CAttributeMap&) {
            return c.keptFails ? testError("@ulmstr_T_hook_Failed Failed.") : nullptr;
        };
        CError* e = sender->sendEvent("changed", c.forceBridged);
        if (c.forceBridged)
        {
            EXPECT_TRUE(ui2->queue().deliver().empty());
        }
        EXPECT_EQ(journal(), (Lines{str(k->getName()) + ":hook changed"}));

        // Both drops are logged whole and reported in the send's chain, after a failed handler's error.
        ASSERT_NE(e, nullptr);
        std::vector<std::string> lines;
        for (int32_t i = 0; i < e->lineCount(); ++i)
            lines.push_back(str(e->line(i)));
        CError::release(e);
        const size_t first = c.keptFails ? 3 : 0; // message, Test/Events, the binding
        ASSERT_EQ(lines.size(), first + 5);
        if (c.keptFails)
        {
            EXPECT_EQ(lines[0], "Failed.");
        }
        for (size_t i : {first, first + 2})
            EXPECT_EQ(lines[i], "Refused.");
        EXPECT_NE(lines[first + 1].find(" ) // ui." + str(refused[0]->getName())), std::string::npos);
        EXPECT_NE(lines[first + 3].find(" ) // ui." + str(refused[3]->getName())), std::string::npos);
        EXPECT_NE(lines[first + 4].find("Core/CObject( "), std::string::npos);
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Refused."), 2);

        // Nothing was left queued for the next dispatch.
        journal().clear();
        send(sender, "nothing");
        EXPECT_TRUE(journal().empty());
    }
}

TEST_F(Events, BridgedPostsCheckNameAndObjectId)
{
    LogCapture log;
    makeScene();
    CProbe* l = probe(ui, "l");
    l->listenObject("sender", "changed", "ping");

    // A post made before unlistening still arrives while the object exists with the same id.
    send(sender, "changed", true);
    l->unlistenObject("sender", "changed");
    ui->queue().deliver();
    EXPECT_EQ(journal(), (Lines{"l:ping"}));

    // An object made again under the same name does not receive the old object's post.
    journal().clear();
    l->listenObject("sender", "changed", "ping");
    send(sender, "changed", true);
    CAttributeMap direct;
    l->postBridgedEvent("me", "note", direct);
    EXPECT_EQ(dump(direct), "listener=ui.l;listener-id=" + std::to_string(l->getObjectId()) +
                                ";listener-proc=note;sender=me");
    l->destroy();
    CProbe* again = probe(ui, "l");
    EXPECT_EQ(str(again->getFullName()), "ui.l");
    EXPECT_TRUE(ui->queue().deliver().empty());
    EXPECT_TRUE(journal().empty());

    // A post to the new object runs its handler; an unknown handler gives the error back to the bridge.
    CAttributeMap args;
    again->postBridgedEvent("me", "note", args);
    again->postBridgedEvent("me", "missing", args);
    EXPECT_TRUE(journal().empty());
    const std::vector<std::string> errors = ui->queue().deliver();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find("Unknown event 'missing'.\n"), 0u);
    EXPECT_NE(errors[0].find(" ) // ui\n"), std::string::npos);
    EXPECT_EQ(journal().size(), 1u);

    // Outside a bridge owner a post does nothing; a refused post is logged.
    CProbe* outside = probe(root, "outside");
    outside->postBridgedEvent("me", "ping", args);
    ui->queue().refuse = true;
    again->postBridgedEvent("me", "ping", args);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Refused.");
}

TEST_F(Events, ReleaseChildBridgedSparesAnObjectMadeAgain)
{
    makeScene();
    CObject* panel = addInit(ui, "core:object", "panel");
    CProbe* child = probe(panel, "child");
    child->releaseChildBridged();
    EXPECT_EQ(panel->getChildCount(), 1);
    ui->queue().deliver();
    EXPECT_EQ(panel->getChildCount(), 0);

    child = probe(panel, "child");
    child->releaseChildBridged();
    child->destroy();
    CProbe* again = probe(panel, "child");
    ui->queue().deliver();
    ASSERT_EQ(panel->getChildCount(), 1);
    EXPECT_EQ(panel->getChild(0), again);

    // No bridge owner above: nothing happens.
    CObject* plain = addInit(root, "core:object", "plain");
    probe(plain, "x")->releaseChildBridged();
    EXPECT_EQ(plain->getChildCount(), 1);
}

TEST_F(Events, ServersAndSendById)
{
    makeScene();
    CProbe* l = probe(ui, "l");
    l->listenObject("dialog", "done", "note");
    const uint32_t id = root->getNotifyServerId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(l->getNotifyServerId(), id);
    EXPECT_EQ(makeRoot(false)->getNotifyServerId(), 0u);

    CObject* other = makeServerRoot();
    EXPECT_GT(other->getNotifyServerId(), id);

    // Always bridged, also on the bridge's thread.
    CAttributeMap args;
    CError* e = CNotifyServer::sendEventById(id, "dialog", "done", args);
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(journal().empty());
    ui->queue().deliver();
    ASSERT_EQ(journal().size(), 1u);

    // Unknown and departed ids give success.
    const uint32_t otherId = other->getNotifyServerId();
    roots.pop_back();
    other->destroy();
    for (uint32_t unknown : {otherId, 0u, 0xFFFFFFFFu})
    {
        e = CNotifyServer::sendEventById(unknown, "dialog", "done", args);
        EXPECT_EQ(e, nullptr);
    }
    ui->queue().refuse = true;
    e = CNotifyServer::sendEventById(id, "dialog", "done", args);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorText(e).find("UI/../Core/CNotifyServer( "), std::string::npos);
    CError::release(e);
}

TEST(NotifyServerRegistry, SendByIdAfterTheTeardownBuildsNothing)
{
    CNotifyServer::releaseRegistryMap();
    CNotifyServer::releaseRegistryMutex();
    CAttributeMap args;
    for (uint32_t id : {0u, 1u, 0xFFFFFFFFu})
        EXPECT_EQ(CNotifyServer::sendEventById(id, "dialog", "done", args), nullptr);
    EXPECT_FALSE(CNotifyServer::isRegistryBuilt());
    CNotifyServer::initRegistryMutex();
    CNotifyServer::initRegistryMap();
    EXPECT_TRUE(CNotifyServer::isRegistryBuilt());
}
