/*
 * Starts this same test program again as a child and checks that its end is collected both ways:
 * by waiting for one child and by polling for the rest.
 */
#include <gtest/gtest.h>

#include "platform/process.h"

TEST(Process, OwnExecutableIsThisTestProgram) {
    EXPECT_EQ(platform::ownExecutable().stem(), "platform_tests");
}

TEST(Process, ChildrenOfOurOwnExecutableAreWaitedForAndReaped) {
    // Started with a filter that matches nothing, the test program runs no test and exits 0.
    std::vector<platform::ChildProcess> children;
    for (int i = 0; i < 3; ++i) {
        std::string error;
        auto child = platform::startOwnProcess({"--gtest_filter=NoSuchTest.*"}, &error);
        ASSERT_TRUE(child.has_value()) << error;
        children.push_back(*child);
    }
    EXPECT_EQ(platform::waitForProcess(children.back()), 0);
    children.pop_back();
    // The two children left get up to 200 * 10 ms = 2 s to end and drop out of the list.
    for (int tries = 0; tries < 200 && !children.empty(); ++tries) {
        platform::reapFinished(children);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(children.empty());
}
