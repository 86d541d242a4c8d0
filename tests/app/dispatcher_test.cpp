// The dispatcher as the program runs it: the real executable in its dispatcher role, real queues,
// a real job process per message.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/job_message.h"
#include "common/log.h"
#include "platform/message_queue.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::TempCurrentDir;

namespace {

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Job boxes go to standard error when there is no display to show them on.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TOMELOOM_EXE),
                      {QStringLiteral("--tomeloom-role=dispatcher"),
                       QString::fromStdString("--tomeloom-download-queue=" + download.endpoint()),
                       QString::fromStdString("--tomeloom-result-queue=" + result.endpoint())});
        ASSERT_TRUE(process.waitForStarted());
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        platform::shutdownQueues();
    }

    JobMessage takeResult() {
        auto message = decodeMessage(result.take());
        EXPECT_TRUE(message.has_value());
        return message.value_or(JobMessage());
    }
    void put(const JobMessage& message) { download.put(encodeMessage(message)); }
    QString logText() { return QString::fromUtf8(testing_support::readDailyLogs()); }

    TempCurrentDir dir;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
    QProcess process;
};

// A loopback port of our own that is bound but not listening: a connection to it is refused for
// as long as the object lives, whatever else runs on the machine.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

JobMessage downloadOf(const QString& name, const QString& url) {
    return makeDownloadRecord(name, url, QStringLiteral("笔趣阁_la"), currentTimeText());
}

}  // namespace

TEST_F(Dispatcher, StartsAJobPerMessageIgnoresOtherKindsAndStopsOnTheStopMessage) {
    download.put("not a message at all");
    put(JobMessage{{"type", "7"}});
    // A download whose index page refuses: the job runs, fails, and reports.
    const RefusingPort refusing;
    put(downloadOf(QStringLiteral("甲"),
                   QStringLiteral("http://127.0.0.1:%1/").arg(refusing.port())));
    const JobMessage record = takeResult();
    EXPECT_EQ(record["type"], "2");
    EXPECT_EQ(record["novel_name"], "甲");
    EXPECT_EQ(record["download_flag"], 3);
    // A search of a site key that is not in the catalogue still answers, with the failed result.
    put(makeSearchRequest(QStringLiteral("ab"), QStringLiteral("没有这个网站")));
    const JobMessage searchResult = takeResult();
    EXPECT_EQ(searchResult["type"], "1");
    EXPECT_EQ(searchResult["data"], "");

    put(makeStopMessage());
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardOutput().contains("下载进程结束"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(" - 下载进程结束\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("not a message at all")));
    EXPECT_FALSE(log.contains(QStringLiteral("MainRun开始运行")));
}

TEST_F(Dispatcher, RunsJobsSideBySideAndEndsOnlyAfterTheLastOne) {
    // A site that answers the index page only after a while keeps both downloads running.
    httplib::Server slow;
    slow.Get("/.*", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        response.set_content("<html><body></body></html>", "text/html");
    });
    const int port = slow.bind_to_any_port("127.0.0.1");
    std::thread server([&] { slow.listen_after_bind(); });
    const QString url = QStringLiteral("http://127.0.0.1:%1/book/").arg(port);

    QElapsedTimer clock;
    clock.start();
    put(downloadOf(QStringLiteral("一"), url));
    put(downloadOf(QStringLiteral("二"), url));
    put(makeStopMessage());
    // The dispatcher has left its loop but waits for its two jobs.
    EXPECT_FALSE(process.waitForFinished(700));
    EXPECT_EQ(takeResult()["download_flag"], 3);
    EXPECT_EQ(takeResult()["download_flag"], 3);
    // Both answered after one wait, not two: they ran at the same time.
    EXPECT_LT(clock.elapsed(), 2900);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    slow.stop();
    server.join();
}
