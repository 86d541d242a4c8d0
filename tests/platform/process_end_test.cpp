// Telling that a child has ended without waiting for it, as the window does for its dispatcher.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/process.h"

namespace {

// Run only as a child of the tests below: it lives until its standard input is closed.
TEST(ProcessStandIn, DISABLED_LivesUntilItsInputEnds) {
    while (std::fgetc(stdin) != EOF) {
    }
}

platform::ChildProcess startStandIn() {
    std::string error;
    auto child = platform::startOwnProcess(
        {"--gtest_also_run_disabled_tests", "--gtest_filter=ProcessStandIn.*"}, &error,
        platform::ChildInput::Pipe);
    EXPECT_TRUE(child.has_value()) << error;
    return child.value_or(platform::ChildProcess());
}

// Polls until the child has ended, for at most a generous while.
bool endsSoon(const platform::ChildProcess& child) {
    for (int i = 0; i < 2000; ++i) {
        if (platform::hasEnded(child))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

TEST(Process, HasEndedTellsARunningChildFromAnEndedOneAndLeavesItToBeWaitedFor) {
    struct Case {
        const char* what;
        bool kill;
        int status;
    };
    const Case cases[] = {{"ends on its own", false, 0}, {"killed", true, 128 + SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ChildProcess child = startStandIn();
        ASSERT_TRUE(child.valid());
        // It blocks on a pipe that only we can close, so it is certainly still running.
        EXPECT_FALSE(platform::hasEnded(child));
        EXPECT_FALSE(platform::hasEnded(child));
        if (c.kill)
            ::kill(static_cast<pid_t>(child.id()), SIGKILL);
        // Closing its input ends it, or only releases the pipe when it is already gone.
        platform::sendInput(child, std::string());
        ASSERT_TRUE(endsSoon(child));
        EXPECT_TRUE(platform::hasEnded(child));
        // Asking did not reap it: its status is still there for the one who waits.
        EXPECT_EQ(platform::waitForProcess(child), c.status);
    }
    EXPECT_FALSE(platform::hasEnded(platform::ChildProcess()));
}
