// The window's watch over its dispatcher, with a real child process standing in for it.
#include <signal.h>

#include <QMessageBox>
#include <cstdio>
#include <memory>

#include "common/log.h"
#include "platform/process.h"
#include "tests/ui/window_fixture.h"

namespace tomeloom_test {
namespace {

// Run only as a child of the tests below: the stand-in dispatcher lives until its input ends.
TEST(DispatcherStandIn, DISABLED_LivesUntilItsInputEnds) {
    while (std::fgetc(stdin) != EOF) {
    }
}

class DispatcherWatchTest : public WindowTest {
protected:
    ~DispatcherWatchTest() override {
        window.reset();
        stop();
    }
    // Starts a new stand-in dispatcher, as the entry point's restart does.
    bool start(QString* error = nullptr) {
        std::string reason;
        auto child = platform::startOwnProcess(
            {"--gtest_also_run_disabled_tests", "--gtest_filter=DispatcherStandIn.*"}, &reason,
            platform::ChildInput::Pipe);
        if (!child) {
            if (error)
                *error = QString::fromStdString(reason);
            return false;
        }
        dispatcher = *child;
        ++starts;
        return true;
    }
    void stop() {
        if (!dispatcher.valid())
            return;
        platform::sendInput(dispatcher, std::string());
        platform::waitForProcess(dispatcher);
        dispatcher = platform::ChildProcess();
    }
    void kill() { ::kill(static_cast<pid_t>(dispatcher.id()), SIGKILL); }
    tomeloom::MyMainWindow::DispatcherWatch watch() {
        return {[this] {
                    ++checks;
                    return platform::hasEnded(dispatcher);
                },
                [this](QString* error) {
                    stop();
                    return start(error);
                }};
    }

    platform::ChildProcess dispatcher;
    int starts = 0;
    int checks = 0;
};

TEST_F(DispatcherWatchTest, AnEndedDispatcherIsReplacedThePendingMaskDropsAndTheUserIsToldOnce) {
    auto& w = open();
    w.show();
    ASSERT_TRUE(start());
    w.watchDispatcher(watch(), 10);
    w.name_input->setText(QStringLiteral("三体"));
    w.search_btn->click();
    ASSERT_TRUE(w.loading_mask && w.loading_mask->isVisible());
    // A dispatcher that runs is left alone.
    ASSERT_TRUE(waitUntil([&] { return checks >= 5; }));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(w.loading_mask->isVisible());

    auto answerer = std::make_unique<BoxAnswerer>();
    const long long first = dispatcher.id();
    kill();
    ASSERT_TRUE(waitUntil([&] { return !answerer->seen.empty(); }));
    EXPECT_EQ(starts, 2);
    EXPECT_NE(dispatcher.id(), first);
    EXPECT_FALSE(platform::hasEnded(dispatcher));
    EXPECT_EQ(answerer->seen[0].title, QStringLiteral("提示"));
    EXPECT_EQ(answerer->seen[0].text, QStringLiteral("后台进程意外结束，已重新启动"));
    // The search's request may have gone with the old dispatcher: its mask no longer waits.
    ASSERT_TRUE(w.loading_mask);
    EXPECT_FALSE(w.loading_mask->isVisible());

    // A later end is mended and logged too, without another box.
    kill();
    // A box would open in the same check as the restart, and be answered before it returns.
    ASSERT_TRUE(waitUntil([&] { return starts == 3; }));
    EXPECT_EQ(answerer->seen.size(), 1u);
    EXPECT_EQ(logText().count(QStringLiteral("后台进程意外结束，已重新启动")), 2);

    answerer.reset();

    // After the user confirmed closing, the dispatcher ends because it was told to.
    {
        BoxAnswerer closer(QStringLiteral("确定"));
        EXPECT_TRUE(w.close());
    }
    stop();
    BoxAnswerer none;
    w.checkDispatcher();
    EXPECT_EQ(starts, 3);
    EXPECT_TRUE(none.seen.empty());
}

TEST_F(DispatcherWatchTest, ADispatcherThatCannotBeRestartedIsToldWithTheReason) {
    auto& w = open();
    ASSERT_TRUE(start());
    w.watchDispatcher({[this] { return platform::hasEnded(dispatcher); },
                       [](QString* error) {
                           *error = QStringLiteral("无法启动");
                           return false;
                       }},
                      10);
    BoxAnswerer answerer;
    kill();
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("后台进程意外结束，无法重新启动：无法启动"));
    EXPECT_TRUE(logText().contains(answerer.seen[0].text));
}

}  // namespace
}  // namespace tomeloom_test
