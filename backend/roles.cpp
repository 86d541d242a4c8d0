#include "backend/roles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "backend/main_run.h"
#include "common/log.h"
#include "common/working_files.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/queue_transport.h"
#include "protocol/job_message.h"
#include "protocol/proxy_password_message.h"
#include "protocol/site_check.h"
#include "store/settings_in_force.h"

namespace tomeloom {
namespace {

std::optional<std::string> valueOf(std::string_view arg, std::string_view key) {
    if (arg.substr(0, key.size()) != key)
        return std::nullopt;
    return std::string(arg.substr(key.size()));
}

}  // namespace

std::optional<ProcessRole> parseRole(int argc, char** argv) {
    ProcessRole role;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (auto v = valueOf(arg, "--tomeloom-role="))
            role.name = *v;
        if (auto v = valueOf(arg, "--tomeloom-download-queue="))
            role.downloadQueue = *v;
        if (auto v = valueOf(arg, "--tomeloom-result-queue="))
            role.resultQueue = *v;
        if (auto v = valueOf(arg, "--tomeloom-window="))
            role.windowProcessId = std::atoll(v->c_str());
        if (auto v = valueOf(arg, "--tomeloom-spare-jobs="))
            role.spareJobs = *v != "0";
        if (arg == "--tomeloom-report-progress")
            role.reportProgress = true;
    }
    if (role.name.empty() || role.downloadQueue.empty() || role.resultQueue.empty())
        return std::nullopt;
    if (role.name != "dispatcher" && role.name != "job")
        return std::nullopt;
    return role;
}

std::optional<ProcessRole> parseRole(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return parseRole(static_cast<int>(arguments.size()), argv.data());
}

void prepareProgramProcess() {
    prepareWorkingFiles();
    logDroppedQueueMessages();
}

namespace {

void reportJobFailure(const QString& text) {
    echo(text);
    log(text);
}

// A job reads its message, one line, from standard input. An empty input means the dispatcher
// has stopped and no job is wanted; anything that is not a search request, a site check or a
// download record is refused. A download goes on reading its input: the line "cancel" stops it. The
// end of the input does not: the dispatcher may end while its downloads go on.
void watchForCancel(const std::shared_ptr<std::atomic<bool>>& cancel) {
    std::thread([cancel] {
        std::string line;
        while (platform::readInputLine(line)) {
            if (line == "cancel" || line == "cancel\r") {
                log(QStringLiteral("收到取消下载的请求"));
                *cancel = true;
            }
        }
    }).detach();
}

int runJob(MainRun& backEnd, bool reportProgress) {
    std::string bytes;
    platform::readInputLine(bytes);
    if (bytes.empty())
        return 0;
    std::string error;
    auto message = decodeMessage(bytes, &error);
    // Bytes the password was in go at once; the message goes on without it.
    std::fill(bytes.begin(), bytes.end(), '\0');
    if (message)
        if (const std::optional<QString> password = takeProxyPassword(*message))
            setProxyPassword(*password);
    if (!message) {
        reportJobFailure(
            QStringLiteral("任务消息无法读取（%1）").arg(QString::fromStdString(error)));
        return 1;
    }
    const QString type = messageType(*message);
    if (type == QLatin1String(kTypeSearch)) {
        backEnd.search(*message);
        return 0;
    }
    if (type == QLatin1String(kTypeSiteCheck)) {
        backEnd.checkSites(*message);
        return 0;
    }
    if (type == QLatin1String(kTypeDownload)) {
        const auto cancel = std::make_shared<std::atomic<bool>>(false);
        watchForCancel(cancel);
        backEnd.followDownload(reportProgress, cancel);
        backEnd.download(*message);
        return 0;
    }
    reportJobFailure(QStringLiteral("任务消息的类型无效：") + type);
    return 1;
}

}  // namespace

int runRole(const ProcessRole& role) {
    // The window, and with it the console the jobs write to, may go while they run; a download
    // still finishes then.
    platform::ignoreBrokenPipes();
    MainRun backEnd = MainRun::attach(platform::MessageQueue(role.downloadQueue),
                                      platform::MessageQueue(role.resultQueue));
    backEnd.watchWindow(role.windowProcessId, role.spareJobs);
    int status = 0;
    try {
        if (role.name == "dispatcher")
            backEnd.listenDownloadQueue();
        if (role.name == "job")
            status = runJob(backEnd, role.reportProgress);
    } catch (const std::exception& error) {
        // The jobs catch what they are meant to; anything else still ends the process cleanly,
        // so its queue sockets are flushed and its parent can reap it.
        echo(QString::fromUtf8(error.what()));
        log(error);
        status = 1;
    }
    platform::shutdownQueues();
    return status;
}

}  // namespace tomeloom
