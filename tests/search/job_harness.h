#pragma once
// Runs one search job the way its process does, on real queues, and records what the user and
// the window would see: the message boxes (closed at once by a stand-in), the console echo and
// every message the job put on the result queue, each with the number of boxes closed before it
// arrived.
#include <gtest/gtest.h>

#include <QString>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/main_run.h"
#include "common/log.h"
#include "common/working_files.h"
#include "platform/message_box.h"
#include "platform/message_queue.h"
#include "protocol/job_message.h"
#include "tests/testing/temp_dir.h"

namespace search_testing {

struct ShownBox {
    QString text;
    QString caption;
    platform::MessageBoxIcon icon;
};

struct Outcome {
    std::vector<tomeloom::JobMessage> results;
    std::vector<int> boxesClosedBefore;  // per result
    std::vector<ShownBox> boxes;
    QString echoed;

    // The hits of the one result; fails the test when there is not exactly one.
    tomeloom::HitList hits() const {
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? tomeloom::HitList() : tomeloom::hitsOf(results.front());
    }
};

class SearchHarness {
public:
    SearchHarness() { tomeloom::prepareWorkingFiles(); }
    ~SearchHarness() {
        platform::setMessageBoxHandler({});
        platform::shutdownQueues();
    }

    Outcome search(const tomeloom::SearchRuleTable& rules, const QString& site,
                   const QString& keyword) {
        return search(rules, tomeloom::makeSearchRequest(keyword, site));
    }

    Outcome search(const tomeloom::SearchRuleTable& rules, const tomeloom::JobMessage& request) {
        Outcome outcome;
        std::mutex lock;
        // The job shows its boxes on the thread that puts its results, and a queue keeps each
        // writing thread's order: a mark put as the user closes a box arrives after whatever the
        // job put before the box and before whatever it puts after.
        const std::string boxClosed =
            tomeloom::encodeMessage(tomeloom::JobMessage{{"type", "0"}, {"box_closed", true}});
        platform::setMessageBoxHandler([&](const std::string& text, const std::string& caption,
                                           platform::MessageBoxIcon icon) {
            {
                std::lock_guard guard(lock);
                outcome.boxes.push_back(
                    {QString::fromStdString(text), QString::fromStdString(caption), icon});
            }
            result.put(boxClosed);
        });
        std::thread reader([&] {
            int closed = 0;
            for (;;) {
                const std::string bytes = result.take();
                if (bytes == boxClosed) {
                    ++closed;
                    continue;
                }
                auto message = tomeloom::decodeMessage(bytes);
                if (!message)
                    continue;
                if (tomeloom::messageType(*message) == QLatin1String(tomeloom::kTypeStop))
                    return;
                std::lock_guard guard(lock);
                outcome.results.push_back(*message);
                outcome.boxesClosedBefore.push_back(closed);
            }
        });

        tomeloom::MainRun job = tomeloom::MainRun::attach(download, result);
        job.setSearchRules(&rules);
        testing::internal::CaptureStdout();
        job.search(request);
        outcome.echoed = QString::fromStdString(testing::internal::GetCapturedStdout());
        // Put by the same thread, so it arrives after everything the job put.
        result.put(tomeloom::encodeMessage(tomeloom::makeStopMessage()));
        reader.join();
        platform::setMessageBoxHandler({});
        return outcome;
    }

    QString logText() const { return QString::fromUtf8(testing_support::readDailyLogs()); }

private:
    testing_support::TempCurrentDir dir_;
    platform::QueueFolder folder_;
    platform::MessageQueue download{folder_.endpoint("download_quequ")};
    platform::MessageQueue result{folder_.endpoint("result_quequ")};
};

}  // namespace search_testing
