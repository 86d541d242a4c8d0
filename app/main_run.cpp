#include "app/main_run.h"

#include "common/log.h"

namespace tomeloom {
namespace {

const char* const kSearchUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/76.0.3809.87 Safari/537.36";

// Anything a writer put that is not a message is shown in the log by its start only.
QString firstBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(),
                             static_cast<int>(std::min<std::size_t>(bytes.size(), 200)));
}

}  // namespace

MainRun::MainRun(platform::MessageQueue download_quequ, platform::MessageQueue result_quequ)
    : MainRun(Attach{}, std::move(download_quequ), std::move(result_quequ)) {
    log(QStringLiteral("******************MainRun开始运行************************"));
}

MainRun::MainRun(Attach, platform::MessageQueue download_quequ, platform::MessageQueue result_quequ)
    : download_quequ(std::move(download_quequ)), result_quequ(std::move(result_quequ)) {
    header.insert(QStringLiteral("User-Agent"), QString::fromUtf8(kSearchUserAgent));
}

MainRun MainRun::attach(platform::MessageQueue download_quequ,
                        platform::MessageQueue result_quequ) {
    return MainRun(Attach{}, std::move(download_quequ), std::move(result_quequ));
}

MainRun::MainRun(MainRun&& other) noexcept
    : download_quequ(std::move(other.download_quequ)),
      result_quequ(std::move(other.result_quequ)),
      header(std::move(other.header)),
      p(other.p),
      novel_source(std::move(other.novel_source)),
      search_result(std::move(other.search_result)),
      searchRules(other.searchRules),
      chapterRules(other.chapterRules) {}

void MainRun::run() {
    std::string error;
    auto child = platform::startOwnProcess(
        {"--tomeloom-role=dispatcher", "--tomeloom-download-queue=" + download_quequ.endpoint(),
         "--tomeloom-result-queue=" + result_quequ.endpoint()},
        &error);
    if (!child)
        throw std::runtime_error("cannot start the dispatcher: " + error);
    p = *child;
}

namespace {

// A job process started ahead of its message: it has loaded the program and waits on its standard
// input, so a message becomes a running job without the start-up of a new process in between.
std::optional<platform::ChildProcess> startSpareJob(const MainRun& backEnd) {
    return platform::startOwnProcess(
        {"--tomeloom-role=job", "--tomeloom-download-queue=" + backEnd.download_quequ.endpoint(),
         "--tomeloom-result-queue=" + backEnd.result_quequ.endpoint()},
        nullptr, platform::ChildInput::Pipe);
}

}  // namespace

void MainRun::listenDownloadQueue() {
    std::vector<platform::ChildProcess> jobs;
    auto spare = startSpareJob(*this);
    for (;;) {
        const std::string bytes = download_quequ.take();
        platform::reapFinished(jobs);
        std::string error;
        const auto message = decodeMessage(bytes, &error);
        if (!message) {
            log(QStringLiteral("忽略无法读取的消息（%1）：%2")
                    .arg(QString::fromStdString(error), firstBytes(bytes)));
            continue;
        }
        const QString type = messageType(*message);
        if (type == QLatin1String(kTypeStop)) {
            echo(QStringLiteral("下载进程结束"));
            log(QStringLiteral("下载进程结束"));
            break;
        }
        std::string role;
        if (type == QLatin1String(kTypeSearch))
            role = "search";
        if (type == QLatin1String(kTypeDownload))
            role = "download";
        if (role.empty())
            continue;
        if (spare && platform::sendInput(*spare, encodeMessage(*message))) {
            jobs.push_back(*spare);
            spare = startSpareJob(*this);
            continue;
        }
        // No spare at hand (it could not be started, or died): start the job with its message.
        spare = startSpareJob(*this);
        auto job = platform::startOwnProcess(jobArguments(role, *this, *message), &error);
        if (!job) {
            const QString text =
                QStringLiteral("无法启动任务进程：") + QString::fromStdString(error);
            echo(text);
            log(text);
            continue;
        }
        jobs.push_back(*job);
    }
    // The spare gets no message and ends at once. Running jobs are not stopped; this process ends
    // only after the last of them.
    if (spare) {
        platform::sendInput(*spare, std::string());
        jobs.push_back(*spare);
    }
    for (const auto& job : jobs)
        platform::waitForProcess(job);
}

std::vector<std::string> jobArguments(const std::string& role, const MainRun& backEnd,
                                      const JobMessage& message) {
    // Hex keeps the message one plain argument on every system, whatever it holds.
    const QByteArray hex = QByteArray::fromStdString(encodeMessage(message)).toHex();
    return {"--tomeloom-role=" + role,
            "--tomeloom-download-queue=" + backEnd.download_quequ.endpoint(),
            "--tomeloom-result-queue=" + backEnd.result_quequ.endpoint(),
            "--tomeloom-message=" + hex.toStdString()};
}

}  // namespace tomeloom
