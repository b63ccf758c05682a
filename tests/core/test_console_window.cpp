/*
 * Tests a console that keeps the latest log lines in memory, and the rule for swapping log sinks.
 * Lines arrive by direct print calls or, while the console is the registered sink, from the log.
 * The console is also a thread that waits until it is stopped, and its destructor does the
 * stopping and joining. Further tests print from several threads at once and unregister a sink
 * while a print is still inside it.
 */
#include "Core/CConsoleWindow.h"

#include "test_thread_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using ulm::CConsole;
using ulm::CConsoleWindow;
using ulm::CError;
using ulm::CThread;
using ulm::emptyString;

namespace {

TEST(ConsoleWindow, KeepsTheLast250Lines)
{
    CConsoleWindow console(7);
    EXPECT_EQ(console.getArgument(), 7u);
    for (int i = 1; i <= 251; ++i)
        console.print(("line " + std::to_string(i)).c_str());
    EXPECT_EQ(console.lineCount(), CConsoleWindow::kMaxLines);
    EXPECT_EQ(console.line(0), "line 2");
    EXPECT_EQ(console.line(249), "line 251");
    EXPECT_TRUE(console.line(250).isEmpty());
    EXPECT_TRUE(console.line(-1).isEmpty());
}

TEST(ConsoleWindow, ClearComposeAndBytesAsTheyCome)
{
    CConsoleWindow console;
    console.clear();
    EXPECT_EQ(console.lineCount(), 0);
    // Each line is followed by "\r" and one more closes the text, so an empty console gives a
    // single "\r" and three lines give four.
    EXPECT_EQ(console.composeText(), "\r");

    console.print("a");
    console.print("");
    console.print("\xC3\xA9"); // not decoded: two 8-bit characters
    console.print(nullptr);
    // The empty string has added a line of its own, the null pointer none.
    EXPECT_EQ(console.lineCount(), 3);
    EXPECT_EQ(console.line(2).length(), 2);
    EXPECT_FALSE(console.line(2).isWide());
    EXPECT_EQ(console.composeText(), "a\r\r\xC3\xA9\r\r");
    console.clear();
    EXPECT_EQ(console.lineCount(), 0);
}

TEST(ConsoleWindow, ReceivesLogLinesAsTheSink)
{
    ulm::test::LogCapture log;
    CConsole::printLog("first", true);
    CError* error = ULM_ERROR(nullptr, "Core/Test", emptyString(), "@ulmstr_Test_x_Y Chain line.");
    CError::log(error);
    CError::release(error);
    // The plain line gives one and the error chain two. The key at the start of the error's
    // message, from "@" to the blank, is not printed.
    ASSERT_EQ(log.console.lineCount(), 3);
    EXPECT_EQ(log.console.line(0), "first");
    EXPECT_EQ(log.console.line(1), "Chain line.");
}

TEST(ConsoleWindowThread, DestroyingAStartedConsoleStopsAndJoinsIt)
{
    // Made on the heap so that it can be deleted while its thread is still running; the test ends
    // only if the destructor gets that thread to finish.
    auto* console = new CConsoleWindow;
    ASSERT_EQ(console->runThread(false), nullptr);
    EXPECT_TRUE(console->isRunning());
    EXPECT_EQ(CThread::getThreadName(console->getHandle()), "console");
    console->print("while running");
    console->signal(); // a signal only wakes it; it keeps waiting for the stop
    EXPECT_TRUE(console->isRunning());
    delete console;
}

TEST(ConsoleWindowThread, ConcurrentPrintsKeepWholeLines)
{
    CConsoleWindow console;
    ASSERT_EQ(console.runThread(false), nullptr);
    // 4 writers with 1000 lines each give 4000 prints, far beyond the 250 that are kept, so old
    // lines are dropped while other threads print.
    constexpr int kThreads = 4, kLines = 1000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            const std::string text = "writer " + std::to_string(t);
            for (int i = 0; i < kLines; ++i)
            {
                console.print(text.c_str());
                // Now and then a writer also reads all the lines, so reading meets prints from the
                // other threads.
                if (i % 100 == 0)
                    (void)console.composeText();
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(console.lineCount(), CConsoleWindow::kMaxLines);
    // Only the start of each line is checked, since the order in which the writers got their turn
    // is open.
    for (int i = 0; i < console.lineCount(); ++i)
        EXPECT_TRUE(console.line(i).startsWith("writer ")) << i;
}

} // namespace

// Unregistering returns only once no other thread is inside the old sink, which may then go at once.
TEST(ConsoleSinkThread, UnregisteringWaitsForAPrintInProgress)
{
    struct SlowSink : ulm::CConsole
    {
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
        void clear() override {}
        void print(const char*) override
        {
            // Set before the wait, so the main thread unregisters only when this print is
            // certainly in progress.
            entered = true;
            // Until the swap is made, then a while longer: an unregistering that does not wait returns meanwhile.
            while (ulm::CConsole::getSink() == this)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        }
    };
    ulm::CConsole* const previous = ulm::CConsole::getSink();
    auto sink = std::make_unique<SlowSink>();
    ulm::CConsole::registerSink(sink.get());
    std::thread logger([] { ulm::CConsole::printLog("line"); });
    ASSERT_TRUE(ulm::test::eventually([&] { return sink->entered.load(); }));
    // The call must first make the sink unreachable and only then wait: print loops until getSink
    // no longer returns this sink, so waiting before the swap would never end.
    ulm::CConsole::registerSink(nullptr);
    // Checked before the join, so only the wait inside registerSink can have made this true.
    EXPECT_TRUE(sink->finished.load());
    logger.join();
    sink.reset();
    // Puts back the sink found at the start, so that later tests log as before.
    ulm::CConsole::registerSink(previous);
}
