// The process-wide key-focus holder: its start-up row, set and clear, and a second thread reading it while the
// main thread moves it (run under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/CStartup.h"
#include "UI/CKeyFocus.h"
#include "window_test_support.h"

namespace uitest {
namespace {

using namespace ulm;

using KeyFocus = WindowFixture;

// The row has to hold both functions, so that the holder that start-up builds is also released at
// teardown.
TEST_F(KeyFocus, FillsItsStartUpRow)
{
    const CStartupRow row = findStartupRowFill("key-focus record");
    EXPECT_EQ(row.build, &CKeyFocus::build);
    EXPECT_EQ(row.teardown, &CKeyFocus::release);
}

// The second argument of set is what typing() returns, and each set replaces both values.
TEST_F(KeyFocus, SetReplacesAndClearIfClearsOnlyItsOwnRenderer)
{
    ASSERT_NE(loadScene({windowNode("a", {}), windowNode("b", {})}), nullptr) << lastError;
    CKeyFocus& focus = CKeyFocus::instance();
    focus.set(window("ui.a"), true);
    EXPECT_EQ(focus.get(), window("ui.a"));
    EXPECT_TRUE(focus.typing());
    focus.set(window("ui.b"), false);
    EXPECT_EQ(focus.get(), window("ui.b"));
    EXPECT_FALSE(focus.typing());
    // "b" holds the focus by now, so a late clear from "a" must not take it away.
    focus.clearIf(window("ui.a"));
    EXPECT_EQ(focus.get(), window("ui.b"));
    focus.clearIf(window("ui.b"));
    EXPECT_EQ(focus.get(), nullptr);
}

// The reader may see null, "a" or "b" at any moment. Any other pointer would mean that it read a
// half-written or stale value.
TEST_F(KeyFocus, ASecondThreadReadsItWhileItMoves)
{
    ASSERT_NE(loadScene({windowNode("a", {}), windowNode("b", {})}), nullptr) << lastError;
    CKeyFocus& focus = CKeyFocus::instance();
    CWindowRenderer* const a = window("ui.a");
    CWindowRenderer* const b = window("ui.b");
    std::atomic<bool> done{false};
    std::atomic<int> seenOther{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire))
        {
            CWindowRenderer* r = focus.get();
            if (r != nullptr && r != a && r != b)
                seenOther.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000; ++i)
    {
        focus.set(i % 2 ? a : b, i % 3 == 0);
        // Clearing every fifth round mixes null into the sequence: round 5 sets "a" and clears it
        // again at once.
        if (i % 5 == 0)
            focus.clearIf(i % 2 ? a : b);
    }
    done.store(true, std::memory_order_release);
    // The counter is read after the join, when the reader can no longer add to it.
    reader.join();
    EXPECT_EQ(seenOther.load(), 0);
}

} // namespace
} // namespace uitest
