// The dispatcher as the program runs it: the real executable in its dispatcher role, real queues,
// a real job process per message.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "catalogue/novel_source_data.h"
#include "common/clock.h"
#include "common/log.h"
#include "platform/message_queue.h"
#include "platform/queue_transport.h"
#include "protocol/download_control.h"
#include "protocol/download_turn.h"
#include "protocol/job_message.h"
#include "protocol/proxy_password_message.h"
#include "protocol/queue_reader.h"
#include "protocol/site_check.h"
#include "store/history_file.h"
#include "tests/app/process_kit.h"
#include "tests/testing/forward_proxy.h"
#include "tests/testing/job_process.h"
#include "tests/testing/local_server.h"
#include "tests/testing/queue_reader_word.h"
#include "tests/testing/refusing_port.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::TempCurrentDir;

namespace {

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Job boxes go to standard error when there is no display to show them on.
        QProcessEnvironment env = testing_support::environmentWithoutDisplay();
        for (const auto& [name, value] : extraEnvironment)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        const QStringList arguments = {
            QStringLiteral("--tomeloom-role=dispatcher"),
            QString::fromStdString("--tomeloom-download-queue=" + download.endpoint()),
            QString::fromStdString("--tomeloom-result-queue=" + result.bindReader().endpoint())};
        process.start(QStringLiteral(TOMELOOM_EXE), arguments + extraArguments);
        ASSERT_TRUE(process.waitForStarted());
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        platform::shutdownQueues();
    }

    // The next message on result_quequ but the downloads' progress; an empty object when none
    // comes in good time.
    JobMessage takeResult() {
        for (;;) {
            const auto bytes = result.take(std::chrono::seconds(30));
            EXPECT_TRUE(bytes.has_value()) << "no result came";
            if (bytes && testing_support::takeInQueueReader(*bytes))
                continue;
            auto message = decodeMessage(bytes.value_or(std::string()));
            EXPECT_TRUE(!bytes || message.has_value());
            if (message && (*message)["type"] == kTypeDownloadProgress)
                continue;
            return message.value_or(JobMessage::object());
        }
    }
    long long pid() const { return process.processId(); }
    // The dispatcher's children that have not ended.
    std::vector<long long> liveChildren() const {
        std::vector<long long> live;
        for (const long long child : app_test::childrenOf(pid()))
            if (!app_test::processEnded(child))
                live.push_back(child);
        return live;
    }
    bool anyChildEnded() const {
        for (const long long child : app_test::childrenOf(pid()))
            if (app_test::processEnded(child))
                return true;
        return false;
    }
    void stopAndExpectCleanEnd() {
        put(makeStopMessage());
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
    void put(const JobMessage& message) { download.put(encodeMessage(message)); }
    QString logText() { return QString::fromUtf8(testing_support::readDailyLogs()); }

    TempCurrentDir dir;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
    QProcess process;
    QStringList extraArguments;
    std::vector<std::pair<QString, QString>> extraEnvironment;
};

// The dispatcher started with no job process ahead of the messages: every job is started when
// its message comes, which is what happens whenever the spare could not be started or has died.
class DispatcherWithoutSpare : public Dispatcher {
protected:
    DispatcherWithoutSpare() { extraArguments << QStringLiteral("--tomeloom-spare-jobs=0"); }
};

using testing_support::RefusingPort;

// Every request of the dispatcher's jobs goes through a proxy that refuses, so no site answers
// whatever the machine's network.
class DispatcherBehindARefusingProxy : public Dispatcher {
protected:
    DispatcherBehindARefusingProxy() {
        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(proxyPort.port());
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            extraEnvironment.emplace_back(QString::fromLatin1(name), proxy);
        extraEnvironment.emplace_back(QStringLiteral("no_proxy"), QString());
        extraEnvironment.emplace_back(QStringLiteral("NO_PROXY"), QString());
    }
    RefusingPort proxyPort;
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
    EXPECT_TRUE(process.readAll().contains("下载进程结束"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(" - 下载进程结束\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("not a message at all")));
    EXPECT_FALSE(log.contains(QStringLiteral("MainRun开始运行")));
}

TEST_F(Dispatcher, RunsJobsSideBySideAndEndsOnlyAfterTheLastOne) {
    // The site holds every index page until the test lets go, so both jobs are seen asking at
    // once (they run side by side) while the dispatcher has already been told to stop.
    std::mutex lock;
    std::condition_variable changed;
    int asking = 0;
    bool together = false;
    bool release = false;
    testing_support::LocalServer slow;
    slow.server.Get("/.*", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock<std::mutex> held(lock);
        together = together || ++asking >= 2;
        changed.notify_all();
        changed.wait_for(held, std::chrono::seconds(30), [&] { return release; });
        --asking;
        response.set_content("<html><body></body></html>", "text/html");
    });
    slow.start();
    const int port = slow.port();
    // Two books: two downloads of one book would take turns.
    const QString url = QStringLiteral("http://127.0.0.1:%1/book/").arg(port);

    put(downloadOf(QStringLiteral("一"), url + QStringLiteral("1/")));
    put(downloadOf(QStringLiteral("二"), url + QStringLiteral("2/")));
    put(makeStopMessage());
    {
        std::unique_lock<std::mutex> held(lock);
        EXPECT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return together; }));
    }
    // The dispatcher says it has left its loop, and is still there: it waits for its two jobs,
    // which the site holds.
    QByteArray said;
    while (!said.contains("下载进程结束") && process.waitForReadyRead(30000))
        said += process.readAll();
    EXPECT_TRUE(said.contains("下载进程结束")) << said.toStdString();
    // Only a dispatcher that does not wait would end now; the one that waits cannot, however
    // long it is given, since the site holds its jobs.
    EXPECT_FALSE(process.waitForFinished(500));
    {
        std::lock_guard<std::mutex> held(lock);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(takeResult()["download_flag"], 3);
    EXPECT_EQ(takeResult()["download_flag"], 3);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    slow.stop();
}

TEST_F(DispatcherWithoutSpare, StartsEachJobWhenItsMessageComesAndHandsItTheMessageOnItsInput) {
    app_test::HoldingSite site;
    put(downloadOf(QStringLiteral("秘密之书"), QString::fromStdString(site.url("/book/7/"))));
    ASSERT_TRUE(site.waitArrived(1));
    // The job runs now; nothing of its message is in its command line, which anyone can read.
    const auto jobs = liveChildren();
    ASSERT_EQ(jobs.size(), 1u);
    const std::string commandLine = app_test::commandLineOf(jobs.front());
    EXPECT_NE(commandLine.find("--tomeloom-role=job"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("message"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("/book/7/"), std::string::npos) << commandLine;
    site.release(1);
    const JobMessage record = takeResult();
    EXPECT_EQ(record["novel_name"], "秘密之书");
    EXPECT_EQ(record["download_flag"], 3);

    put(makeSearchRequest(QStringLiteral("ab"), QStringLiteral("没有这个网站")));
    EXPECT_EQ(takeResult()["type"], "1");
    stopAndExpectCleanEnd();
}

TEST_F(Dispatcher, ReapsEndedJobsAndReplacesADeadSpareWithoutWaitingForAMessage) {
    ASSERT_TRUE(app_test::waitFor([&] { return liveChildren().size() == 1; }));
    const long long firstSpare = liveChildren().front();
    // The spare takes the search; a new spare is started at once.
    put(makeSearchRequest(QStringLiteral("ab"), QStringLiteral("没有这个网站")));
    EXPECT_EQ(takeResult()["type"], "1");
    // The ended job is reaped with no further message on the queue.
    EXPECT_TRUE(app_test::waitFor([&] { return app_test::processState(firstSpare) == 0; }))
        << "the ended job stays a zombie";
    EXPECT_FALSE(anyChildEnded());

    ASSERT_TRUE(app_test::waitFor([&] { return liveChildren().size() == 1; }));
    const long long spare = liveChildren().front();
    ASSERT_NE(spare, firstSpare);
    ::kill(static_cast<pid_t>(spare), SIGKILL);
    EXPECT_TRUE(app_test::waitFor([&] {
        const auto live = liveChildren();
        return app_test::processState(spare) == 0 && live.size() == 1 && live.front() != spare;
    })) << "the dead spare is neither reaped nor replaced";
    put(makeSearchRequest(QStringLiteral("cd"), QStringLiteral("没有这个网站")));
    EXPECT_EQ(takeResult()["type"], "1");
    stopAndExpectCleanEnd();
}

TEST_F(Dispatcher, RunsAtMostFourDownloadsTheRestWaitInOrderAndSearchesAreNeverHeldBack) {
    app_test::HoldingSite site;
    const QStringList names = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
                               QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六")};
    std::vector<JobMessage> sent;
    for (int i = 0; i < names.size(); ++i) {
        sent.push_back(
            downloadOf(names[i], QString::fromStdString(site.url("/book/" + std::to_string(i)))));
        put(sent.back());
    }
    put(makeSearchRequest(QStringLiteral("ab"), QStringLiteral("没有这个网站")));

    // While four downloads are held by the site, the last two wait and the search answers.
    std::vector<JobMessage> turns;
    bool searched = false;
    for (int i = 0; i < 3; ++i) {
        JobMessage message = takeResult();
        if (message["type"] == "1")
            searched = true;
        else
            turns.push_back(message);
    }
    EXPECT_TRUE(searched);
    ASSERT_EQ(turns.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(turns[i]["type"], kTypeDownloadWaiting);
        EXPECT_EQ(turns[i]["novel_name"], toUtf8(names[4 + i]));
        EXPECT_EQ(turns[i]["startTime"], sent[4 + i]["startTime"]);
        EXPECT_EQ(turns[i].size(), 3u);
    }
    ASSERT_TRUE(site.waitArrived(4));

    // One ends: the first waiting one starts.
    site.release(1);
    std::vector<JobMessage> finals;
    std::vector<JobMessage> started;
    while (finals.size() < 1 || started.size() < 1) {
        JobMessage message = takeResult();
        ASSERT_TRUE(message.contains("type"));
        (message["type"] == "2" ? finals : started).push_back(message);
    }
    EXPECT_EQ(started[0]["type"], kTypeDownloadStarted);
    EXPECT_EQ(started[0]["novel_name"], toUtf8(names[4]));
    ASSERT_TRUE(site.waitArrived(5));

    site.releaseAll();
    while (finals.size() < 6 || started.size() < 2) {
        JobMessage message = takeResult();
        ASSERT_TRUE(message.contains("type"));
        (message["type"] == "2" ? finals : started).push_back(message);
    }
    EXPECT_EQ(started[1]["novel_name"], toUtf8(names[5]));
    // The final records are the download records as ever.
    for (const JobMessage& record : finals)
        EXPECT_EQ(record["download_flag"], 3);
    EXPECT_EQ(site.arrived(), 6);
    EXPECT_EQ(site.maxInFlight(), 4);
    stopAndExpectCleanEnd();
}

TEST_F(Dispatcher, CancelStopsARunningDownloadAndDropsAWaitingOne) {
    app_test::HoldingSite site;
    std::vector<JobMessage> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(downloadOf(QStringLiteral("书%1").arg(i),
                                  QString::fromStdString(site.url("/book/" + std::to_string(i)))));
        // The waiting one goes on from the store when its turn comes: its request has a mode.
        if (i == 4)
            sent.back()["mode"] = kModeContinue;
        put(sent.back());
    }
    EXPECT_EQ(takeResult()["type"], kTypeDownloadWaiting);
    ASSERT_TRUE(site.waitArrived(4));

    // The waiting one never starts; the dispatcher answers for it with the record the job would
    // have put: the request's own members but its mode, failed, cancelled, and when.
    put(makeDownloadCancel(sent[4]));
    const JobMessage dropped = takeResult();
    JobMessage expected = sent[4];
    expected.erase("mode");
    expected["download_flag"] = 3;
    expected["cancelled"] = true;
    expected["endTime"] = dropped.value("endTime", std::string());
    EXPECT_EQ(dropped, expected) << dropped.dump();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(textField(dropped, "endTime"))
                    .hasMatch())
        << dropped.dump();
    // A record the history keeps as it is.
    EXPECT_TRUE(historyRecordProblem(dropped).isEmpty());

    // A running one stops while the site still holds its index page.
    put(makeDownloadCancel(sent[1]));
    const JobMessage stopped = takeResult();
    EXPECT_EQ(stopped["type"], "2");
    EXPECT_EQ(stopped["novel_name"], sent[1]["novel_name"]);
    EXPECT_EQ(stopped["download_flag"], 3);
    EXPECT_EQ(stopped["cancelled"], true);
    // The two cancelled records say it with the same members, in the same order.
    const auto members = [](const JobMessage& record) {
        std::vector<std::string> names;
        for (const auto& [name, value] : record.items())
            names.push_back(name);
        return names;
    };
    EXPECT_EQ(members(stopped), members(dropped));

    site.releaseAll();
    for (int i = 0; i < 3; ++i) {
        const JobMessage record = takeResult();
        EXPECT_EQ(record["type"], "2");
        EXPECT_FALSE(record.contains("cancelled"));
        EXPECT_NE(record["novel_name"], sent[1]["novel_name"]);
    }
    EXPECT_EQ(site.arrived(), 4);
    stopAndExpectCleanEnd();
}

TEST_F(Dispatcher, WaitingDownloadsStillRunAfterTheStopMessage) {
    app_test::HoldingSite site;
    for (int i = 0; i < 5; ++i)
        put(downloadOf(QStringLiteral("书%1").arg(i),
                       QString::fromStdString(site.url("/book/" + std::to_string(i)))));
    put(makeStopMessage());
    ASSERT_TRUE(site.waitArrived(4));
    site.releaseAll();
    // One waiting, one started, five final records.
    int finals = 0;
    for (int i = 0; i < 7; ++i)
        finals += takeResult()["type"] == "2" ? 1 : 0;
    EXPECT_EQ(finals, 5);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(site.arrived(), 5);
}

TEST_F(Dispatcher, RefusesAMessageOverOneMebibyte) {
    app_test::HoldingSite site;
    site.releaseAll();
    const QString url = QString::fromStdString(site.url("/book/"));
    put(downloadOf(QString(1024 * 1024, QLatin1Char('x')), url));
    put(downloadOf(QStringLiteral("小"), url));
    EXPECT_EQ(takeResult()["novel_name"], "小");
    stopAndExpectCleanEnd();
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("larger than 1 MiB")));
    EXPECT_EQ(log.count(QStringLiteral("小说开始下载")), 1);
}

TEST_F(Dispatcher, AJobProcessRefusesAMessageThatIsNoJob) {
    struct Case {
        QByteArray input;
        int status;
        const char* says;  // what it writes to standard output and the log; nullptr: nothing
    };
    const Case cases[] = {
        {"", 0, nullptr},  // the spare of a dispatcher that has stopped
        {"garbage", 1, "任务消息无法读取"},
        {"[1, 2]", 1, "任务消息无法读取"},
        {"{}", 1, "任务消息无法读取"},
        {R"({"type": "7"})", 1, "任务消息的类型无效：7"},
        {R"({"type": "0"})", 1, "任务消息的类型无效：0"},
    };
    for (const Case& c : cases) {
        QProcess job;
        job.setProcessChannelMode(QProcess::MergedChannels);
        job.start(
            QStringLiteral(TOMELOOM_EXE),
            {QStringLiteral("--tomeloom-role=job"),
             QString::fromStdString("--tomeloom-download-queue=" + download.endpoint()),
             QString::fromStdString("--tomeloom-result-queue=" + result.bindReader().endpoint())});
        ASSERT_TRUE(job.waitForStarted());
        job.write(c.input);
        job.closeWriteChannel();
        ASSERT_TRUE(job.waitForFinished(30000)) << c.input.constData();
        EXPECT_EQ(job.exitStatus(), QProcess::NormalExit) << c.input.constData();
        EXPECT_EQ(job.exitCode(), c.status) << c.input.constData();
        const QString output = QString::fromUtf8(job.readAll());
        if (c.says) {
            EXPECT_TRUE(output.contains(QString::fromUtf8(c.says))) << output.toStdString();
            EXPECT_TRUE(logText().contains(QString::fromUtf8(c.says))) << c.says;
        } else {
            EXPECT_TRUE(output.isEmpty()) << output.toStdString();
        }
    }
}

// The window's password reaches the job through the dispatcher, in memory only: the proxy of the
// settings sees it in the login of the job's requests, and neither the record that comes back
// nor the log holds it.
TEST_F(Dispatcher, ThePasswordTheWindowGaveReachesTheJobsProxyLoginAndNoRecordOrLog) {
    testing_support::ForwardProxy proxy;
    const std::string password = "geheim-口令-" + std::to_string(pid());
    proxy.requireLogin("读者", password);
    testing_support::writeFile(
        dir.file(QStringLiteral("settings.ini")),
        QStringLiteral("[network]\nproxy=http\nproxy_host=127.0.0.1\nproxy_port=%1\n"
                       "proxy_user=读者\n")
            .arg(proxy.port())
            .toUtf8());
    put(makeProxyPasswordMessage(QString::fromStdString(password)));
    // Only the proxy is asked: it cannot reach the site, so the download fails once it has
    // shown its login.
    put(downloadOf(QStringLiteral("代理书"), QStringLiteral("http://www.biquge.la/book/1/")));
    const JobMessage record = takeResult();
    EXPECT_EQ(record["download_flag"], Failed);
    EXPECT_FALSE(record.contains("proxy_password"));
    EXPECT_FALSE(encodeMessage(record).find(password) != std::string::npos);
    EXPECT_EQ(proxy.refused(), 0);
    const std::vector<std::string> shown = proxy.authorizations();
    ASSERT_FALSE(shown.empty());
    for (const std::string& login : shown)
        EXPECT_EQ(login, httplib::make_basic_authentication_header("读者", password, true).second);
    stopAndExpectCleanEnd();
    EXPECT_FALSE(logText().contains(QString::fromStdString(password)));
    EXPECT_FALSE(testing_support::readDailyLogs(QStringLiteral("crawl"))
                     .contains(QByteArray::fromStdString(password)));
}

TEST_F(DispatcherBehindARefusingProxy, ASiteCheckRunsAsAJobThatReportsEverySiteThenItsEnd) {
    put(makeSiteCheckRequest(QStringLiteral("5"), QStringLiteral("斗破苍穹")));
    QStringList sites;
    for (std::size_t i = 0; i < novel_source().size(); ++i) {
        const JobMessage row = takeResult();
        EXPECT_EQ(row["type"], kTypeSiteCheckRow);
        EXPECT_EQ(row["check_id"], "5");
        EXPECT_EQ(row["passed"], false);
        sites << textField(row, "site");
    }
    sites.sort();
    QStringList expected = novel_source().keys();
    expected.sort();
    EXPECT_EQ(sites, expected);
    EXPECT_EQ(takeResult(), makeSiteCheckDone(QStringLiteral("5"), false));
    stopAndExpectCleanEnd();
}

namespace {

// The window starts its dispatcher only once it is on screen; what it puts before then waits on
// the queue.
class DispatcherStartedLate : public Dispatcher {
protected:
    void SetUp() override {}
};

}  // namespace

TEST_F(DispatcherStartedLate, AnswersWhatWasPutBeforeItStarted) {
    put(makeSearchRequest(QStringLiteral("ab"), QStringLiteral("没有这个网站")));
    Dispatcher::SetUp();
    const JobMessage answer = takeResult();
    EXPECT_EQ(answer["type"], "1");
    EXPECT_EQ(answer["data"], "");
    stopAndExpectCleanEnd();
}

// Loopback TCP, as where the system has no AF_UNIX sockets: the dispatcher binds its queue on the
// port the system gives it and says where; what was put for it meanwhile reaches it, and so for
// the dispatcher started in place of one that died.
TEST(DispatcherOverTcp, SaysWhereItReadsAndWhatWasPutMeanwhileReachesIt) {
    TempCurrentDir dir;
    platform::setQueueTransport(platform::QueueTransport::Tcp);
    {
        platform::QueueFolder folder;
        const platform::MessageQueue download(folder.endpoint("download_quequ"));
        const platform::MessageQueue result(folder.endpoint("result_quequ"));
        const std::string resultEndpoint = result.bindReader().endpoint();
        const RefusingPort refusing;
        const QProcessEnvironment env = testing_support::environmentWithoutDisplay();
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first dispatcher" : "the one started in its place");
            const QString name = QStringLiteral("书%1").arg(run);
            // Put before the dispatcher is there: it waits in this process.
            download.put(encodeMessage(
                downloadOf(name, QStringLiteral("http://127.0.0.1:%1/").arg(refusing.port()))));
            QProcess dispatcher;
            dispatcher.setProcessChannelMode(QProcess::MergedChannels);
            dispatcher.setProcessEnvironment(env);
            dispatcher.start(
                QStringLiteral(TOMELOOM_EXE),
                {QStringLiteral("--tomeloom-role=dispatcher"),
                 QString::fromStdString("--tomeloom-download-queue=" + download.endpoint()),
                 QString::fromStdString("--tomeloom-result-queue=" + resultEndpoint)});
            ASSERT_TRUE(dispatcher.waitForStarted());
            std::vector<JobMessage> messages;
            auto next = [&] {
                for (;;) {
                    const auto bytes = result.take(std::chrono::seconds(30));
                    EXPECT_TRUE(bytes.has_value()) << "nothing came";
                    const auto message = decodeMessage(bytes.value_or(std::string()));
                    if (!bytes || !message || (*message)["type"] != kTypeDownloadProgress)
                        return message.value_or(JobMessage::object());
                }
            };
            const JobMessage where = next();
            ASSERT_EQ(where["type"], kTypeQueueReader) << where.dump();
            EXPECT_EQ(where["queue"], download.endpoint());
            const std::string reader = where.value("reader", std::string());
            EXPECT_EQ(reader.rfind("tcp://127.0.0.1:", 0), 0u) << reader;
            ASSERT_TRUE(platform::setQueueReader(download.endpoint(), reader));
            // The download put before: its job ran and wrote to the window's bound queue.
            const JobMessage record = next();
            EXPECT_EQ(record["novel_name"], name.toStdString()) << record.dump();
            EXPECT_EQ(record["download_flag"], 3);
            if (run == 0) {
                ::kill(static_cast<pid_t>(dispatcher.processId()), SIGKILL);
                ASSERT_TRUE(dispatcher.waitForFinished(10000));
                platform::awaitNewReader(download.endpoint());
            } else {
                download.put(encodeMessage(makeStopMessage()));
                ASSERT_TRUE(dispatcher.waitForFinished(30000));
                EXPECT_EQ(dispatcher.exitCode(), 0);
            }
        }
        platform::shutdownQueues();
    }
    platform::setQueueTransport(std::nullopt);
}
