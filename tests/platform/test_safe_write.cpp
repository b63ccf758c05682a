/*
 * Checks that writeAllNoSigpipe writes the whole buffer and, on a pipe without a reader, returns
 * EPIPE with no SIGPIPE delivered or left pending.
 */
#include "Platform/SafeWrite.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using ulm::platform::writeAllNoSigpipe;

TEST(SafeWrite, ClosedPipeReportsEpipeWithoutKillingTheProcess)
{
    // Default SIGPIPE disposition terminates: the test process surviving is the check.
    struct sigaction dfl{}, old{};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed, a write fails with EPIPE and raises SIGPIPE.
    close(fds[0]);
    EXPECT_EQ(writeAllNoSigpipe(fds[1], "abc", 3), EPIPE);
    // Repeated to show that the first call left the signal handling in working order.
    EXPECT_EQ(writeAllNoSigpipe(fds[1], "abc", 3), EPIPE);
    close(fds[1]);

    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0); // consumed, nothing left for the host
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(SafeWrite, WritesEveryByte)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(writeAllNoSigpipe(fds[1], "hello", 5), 0);
    char buf[8] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    close(fds[0]);
    close(fds[1]);
}
