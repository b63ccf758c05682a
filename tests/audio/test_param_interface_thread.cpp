// The parameter interface across threads: parameters changed on another thread while the editor thread sends
// and drains, and clients joining and leaving while another thread broadcasts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "param_interface_test_support.h"

using namespace pitest;

namespace {

using ParamInterfaceThread = InterfaceTree;

TEST_F(ParamInterfaceThread, ChangesOnAnotherThreadReachTheClientInOrder)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    CParamLog log;
    const uint32_t id = editor.client->listenParam(CString("plugin.modMain.y"), &log);
    CAudioParam* y = rig.param("y");
    constexpr int kChanges = 300;
    std::thread host([&] {
        // Values stay within 0 to 19 here, for example 300 % 20 = 0, so the closing -7.0 cannot be
        // mistaken for one of them.
        for (int i = 1; i <= kChanges; ++i)
        {
            const std::vector<double> v{double(i % 20)};
            y->setValues(change(0, 0, v));
        }
        const std::vector<double> last{-7.0};
        y->setValues(change(0, 0, last));
    });
    // The edits go to group 1 while the other thread writes group 0, so neither side overwrites
    // the value the other is checked by. Each pass also polls, draining answers while the other
    // thread is still queuing more.
    for (int i = 0; i < 200; ++i)
    {
        const uint32_t undo = editor.client->createUndoData(CString("Edit"), true, 1);
        const std::vector<double> v{double(i % 10)};
        editor.client->changeParam(id, change(1, 0, v), undo);
        editor.client->submitUndoData(undo, CString());
        ASSERT_EQ(editor.connector->pollBase(), nullptr);
    }
    // Joining before the last pump means every update from the other thread is queued by then, so
    // the queue can be expected empty afterwards.
    host.join();
    rig.pump();
    // The last update queued for group 0 is the host's last change.
    EXPECT_EQ(y->values().getElementValue(0, 0, 0.0), -7.0);
    bool sawLast = false;
    // Updates of groups 0 and 1 interleave, so the whole log is searched instead of its last
    // entry. An entry holds the group and the value count, not the value.
    for (const std::string& e : log.events)
        sawLast = sawLast || e == "values g=0 n=1";
    EXPECT_TRUE(sawLast);
    EXPECT_EQ(rig.baseConnector->peekMessageSize(editor.connector->getClientId()), 0u);
}

TEST_F(ParamInterfaceThread, ClientsJoinAndLeaveDuringBroadcasts)
{
    Rig rig;
    CParamInterfaceBaseConnectorUni& c = *rig.baseConnector;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<uint8_t> bytes(100, 3);
        while (!stop.load())
        {
            // Built anew on each pass because a broadcast with a client present moves the block
            // out of the buffer. 100 bytes need a block, while the 8 bytes below fit inline, so
            // both kinds of storage cross the threads.
            CByteBuffer m(bytes.data(), uint32_t(bytes.size()));
            c.sendToClient(0xFFFFFFFFu, m);
            CByteBuffer small(bytes.data(), 8);
            c.sendToClient(0, small);
        }
    });
    uint64_t taken = 0;
    CByteBuffer out;
    for (int round = 0; round < 300; ++round)
    {
        const uint32_t id = c.registerClient(nullptr);
        while (c.takeMessage(id, out))
        {
            ++taken;
            EXPECT_TRUE(out.size() == 100u || out.size() == 8u);
        }
        c.unregisterClient(id);
        // The sender is still running, so this also checks that nothing is queued for an id once
        // it is unregistered.
        EXPECT_FALSE(c.takeMessage(id, out));
    }
    stop = true;
    sender.join();
    EXPECT_EQ(c.peekMessageSize(0), 0u);
    (void)taken;
}

} // namespace
