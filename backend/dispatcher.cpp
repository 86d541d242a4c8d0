// The dispatcher: every message of the window becomes a job process, downloads a few at a time.
#include "backend/main_run.h"

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/log.h"
#include "platform/programs.h"
#include "protocol/control_messages.h"
#include "protocol/download_control.h"
#include "protocol/download_record.h"
#include "protocol/download_turn.h"
#include "protocol/proxy_password_message.h"
#include "protocol/queue_reader.h"
#include "protocol/search_messages.h"
#include "protocol/site_check.h"

namespace tomeloom {
namespace {

// Anything a writer put that is not a message is shown in the log by its start only.
QString firstBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(),
                             static_cast<int>(std::min<std::size_t>(bytes.size(), 200)));
}

}  // namespace

namespace {

// How often the dispatcher looks after its jobs and its window while no message comes: ended
// jobs are reaped, a spare job that died is replaced, and a window that has gone is noticed.
constexpr std::chrono::milliseconds kHousekeeping{200};

void report(const QString& text) {
    echo(text);
    log(text);
}

// The word to the window that a download waits its turn, or that its job starts after waiting.
protocol::DownloadTurn turnOf(const protocol::DownloadRecord& record, bool started) {
    protocol::DownloadTurn turn;
    turn.started = started;
    turn.novelName = record.novelName.value_or(QString());
    turn.startTime = record.startTime.value_or(QString());
    // A download that waits may have to be asked again (its dispatcher died): as it was asked.
    turn.mode = record.mode;
    return turn;
}

// The dispatcher's jobs. A job process started ahead of its message (the spare) has loaded the
// program and waits on its standard input, so a message becomes a running job without the
// start-up of a new process in between.
class Dispatcher {
public:
    Dispatcher(const MainRun& backEnd, bool spareJobs) : backEnd_(backEnd), spareJobs_(spareJobs) {
        if (spareJobs_)
            spare_ = startJobProcess();
    }

    // Takes one message; returns false on the stop message.
    bool take(const std::string& bytes);
    // Reaps ended jobs, replaces a spare that died, starts waiting downloads whose turn it is.
    void lookAfterJobs();
    // The window is gone: no waiting download starts any more.
    void dropWaiting();
    bool anyWaiting() const { return !waiting_.empty(); }
    // Dismisses the spare and waits for every running job.
    void finish();

private:
    std::optional<platform::ChildProcess> startJobProcess() {
        std::string error;
        // The window shows how far each download has come.
        std::vector<std::string> arguments = jobArguments(backEnd_);
        arguments.push_back("--tomeloom-report-progress");
        auto child = platform::startProgram(platform::workerExecutable(), arguments, &error,
                                            platform::ChildInput::Pipe);
        if (!child)
            report(QStringLiteral("无法启动任务进程：") + QString::fromStdString(error));
        return child;
    }
    // Hands the message to the spare, or to a job process started for it when no spare is ready.
    std::optional<platform::ChildProcess> startJob(const JobMessage& message);
    // Starts waiting downloads, oldest first, while there is room for them.
    void startWaitingDownloads();
    void startDownload(const protocol::DownloadRecord& record) {
        if (auto job = startJob(record.toJson())) {
            downloads_.push_back(*job);
            names_[job->id()] = identityOf(record);
        }
    }
    // A download is named as the window's row names it.
    static std::pair<QString, QString> identityOf(const protocol::DownloadRecord& record) {
        return {record.novelName.value_or(QString()), record.startTime.value_or(QString())};
    }
    void cancel(const protocol::DownloadCancel& request);

    const MainRun& backEnd_;
    const bool spareJobs_;
    bool stopped_ = false;
    std::optional<platform::ChildProcess> spare_;
    std::vector<platform::ChildProcess> searches_;
    std::vector<platform::ChildProcess> downloads_;
    // The record each running download was started with, by process id.
    std::map<long long, std::pair<QString, QString>> names_;
    std::deque<protocol::DownloadRecord> waiting_;
    // The proxy's password the window gave, for each job's start message; only in memory.
    QString proxyPassword_;
};

std::optional<platform::ChildProcess> Dispatcher::startJob(const JobMessage& message) {
    // A download's input stays open after its message, one line, so that it can be cancelled.
    const bool download = messageType(message) == QLatin1String(kTypeDownload);
    JobMessage startMessage = message;
    addProxyPassword(startMessage, proxyPassword_);
    const std::string bytes = encodeMessage(startMessage) + "\n";
    if (spare_) {
        platform::ChildProcess job = *spare_;
        spare_.reset();
        if (platform::sendInput(job, bytes, download)) {
            if (spareJobs_ && !stopped_)
                spare_ = startJobProcess();
            return job;
        }
        // The spare died before it got its message; it is reaped with the other jobs.
        searches_.push_back(job);
    }
    auto job = startJobProcess();
    if (job && !platform::sendInput(*job, bytes, download)) {
        report(QStringLiteral("无法把任务交给任务进程"));
        searches_.push_back(*job);
        return std::nullopt;
    }
    if (spareJobs_ && !stopped_ && !spare_)
        spare_ = startJobProcess();
    return job;
}

bool Dispatcher::take(const std::string& bytes) {
    // decodeMessage refuses a message too large or too deep before it builds anything.
    std::string error;
    const auto message = decodeMessage(bytes, &error);
    if (!message) {
        log(QStringLiteral("忽略无法读取的消息（%1）：%2")
                .arg(QString::fromStdString(error), firstBytes(bytes)));
        return true;
    }
    if (protocol::StopMessage::fromJson(*message)) {
        report(QStringLiteral("下载进程结束"));
        stopped_ = true;
        return false;
    }
    const QString type = messageType(*message);
    if (type == QLatin1String(kTypeProxyPassword)) {
        // One without its password clears the one kept, as an empty one does.
        proxyPassword_ = protocol::ProxyPassword::fromJson(*message)
                             .value_or(protocol::ProxyPassword{})
                             .password;
    } else if (type == QLatin1String(kTypeDownloadCancel)) {
        cancel(protocol::DownloadCancel::fromJson(*message).value_or(protocol::DownloadCancel{}));
    } else if (type == QLatin1String(kTypeSearch) || type == QLatin1String(kTypeSiteCheck)) {
        // Searches, and site checks, which are searches of every site, are never held back.
        if (auto job = startJob(*message))
            searches_.push_back(*job);
    } else if (type == QLatin1String(kTypeDownload)) {
        const auto record = protocol::DownloadRecord::fromJson(*message);
        // Downloads that waited for a freed place go first.
        platform::reapFinished(downloads_);
        startWaitingDownloads();
        if (waiting_.empty() &&
            downloads_.size() < static_cast<std::size_t>(kMaxRunningDownloads)) {
            startDownload(*record);
        } else {
            waiting_.push_back(*record);
            backEnd_.result_quequ.put(encodeMessage(turnOf(*record, false).toJson()));
        }
    }
    return true;
}

void Dispatcher::cancel(const protocol::DownloadCancel& request) {
    const std::pair<QString, QString> wanted{request.novelName, request.startTime};
    // A download still waiting for its turn never starts; its row learns at once.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (identityOf(*it) != wanted)
            continue;
        protocol::DownloadRecord record = std::move(*it);
        waiting_.erase(it);
        record.mode.reset();
        record.novelAuthor.reset();
        record.downloadFlag = static_cast<int>(Failed);
        record.cancelled = true;
        record.endTime = currentTimeText();
        report(QStringLiteral("小说下载已取消：%1-%2")
                   .arg(wanted.first, record.novelSource.value_or(QString())));
        backEnd_.result_quequ.put(encodeMessage(record.toJson()));
        return;
    }
    platform::reapFinished(downloads_);
    for (platform::ChildProcess& job : downloads_) {
        const auto found = names_.find(job.id());
        if (found == names_.end() || found->second != wanted)
            continue;
        if (!platform::sendInput(job, "cancel\n", true))
            log(QStringLiteral("无法通知下载任务取消：") + wanted.first);
        return;
    }
    log(QStringLiteral("要取消的下载已不在运行：") + wanted.first);
}

void Dispatcher::lookAfterJobs() {
    platform::reapFinished(searches_);
    platform::reapFinished(downloads_);
    std::erase_if(names_, [this](const auto& entry) {
        return std::none_of(
            downloads_.begin(), downloads_.end(),
            [&](const platform::ChildProcess& job) { return job.id() == entry.first; });
    });
    if (spare_) {
        std::vector<platform::ChildProcess> spare{*spare_};
        platform::reapFinished(spare);
        if (spare.empty()) {
            log(QStringLiteral("备用任务进程已意外结束，另起一个"));
            platform::sendInput(*spare_, std::string());  // only closes its input
            spare_.reset();
            if (!stopped_)
                spare_ = startJobProcess();
        }
    }
    startWaitingDownloads();
}

void Dispatcher::startWaitingDownloads() {
    while (!waiting_.empty() &&
           downloads_.size() < static_cast<std::size_t>(kMaxRunningDownloads)) {
        const protocol::DownloadRecord record = std::move(waiting_.front());
        waiting_.pop_front();
        backEnd_.result_quequ.put(encodeMessage(turnOf(record, true).toJson()));
        startDownload(record);
    }
}

void Dispatcher::dropWaiting() {
    stopped_ = true;
    for (const protocol::DownloadRecord& record : waiting_)
        log(QStringLiteral("窗口进程已结束，等待中的下载不再开始：") +
            record.novelName.value_or(QString()));
    waiting_.clear();
}

void Dispatcher::finish() {
    // The spare gets no message and ends at once. Running jobs are not stopped; this process ends
    // only after the last of them.
    if (spare_) {
        platform::sendInput(*spare_, std::string());
        searches_.push_back(*spare_);
        spare_.reset();
    }
    for (const auto& job : searches_)
        platform::waitForProcess(job);
    for (const auto& job : downloads_)
        platform::waitForProcess(job);
}

}  // namespace

void MainRun::listenDownloadQueue() {
    const platform::ParentWatch window(windowProcessId_);
    // Bound before anything else, so that the window learns where to put as soon as can be.
    const platform::MessageQueue bound = download_quequ.bindReader();
    if (bound.endpoint() != download_quequ.endpoint())
        result_quequ.put(encodeMessage(
            protocol::QueueReader{download_quequ.endpoint(), bound.endpoint(), {}}.toJson()));
    // The window's folder of queues stays while this process runs, even if the window goes.
    platform::addQueueFolderOwner(download_quequ.endpoint());
    Dispatcher dispatcher(*this, spareJobs_);
    bool taking = true;
    bool windowGone = false;
    for (;;) {
        if (taking) {
            if (const auto bytes = download_quequ.take(kHousekeeping))
                taking = dispatcher.take(*bytes);
        }
        if (!windowGone && window.parentGone()) {
            windowGone = true;
            taking = false;
            log(QStringLiteral("窗口进程已结束，不再接收新任务；正在运行的下载将继续完成"));
            dispatcher.dropWaiting();
        }
        dispatcher.lookAfterJobs();
        if (!taking && !dispatcher.anyWaiting())
            break;
        if (!taking)
            std::this_thread::sleep_for(kHousekeeping);  // waiting downloads wait for a turn
    }
    dispatcher.finish();
    if (windowGone) {
        // Nobody else will remove the window's folder now.
        platform::shutdownQueues();
        platform::removeQueueFolderOf(download_quequ.endpoint());
    }
}

}  // namespace tomeloom
