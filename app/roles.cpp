/*
 * Recognises a child process by its arguments and does that child's work. parseRole reads the
 * role, the two queue endpoints and, for a search or download, the message; runRole then attaches
 * a MainRun to those queues and calls the method for the role. A process started as "job" has no
 * message yet and takes it from standard input instead.
 */
#include "app/roles.h"

#include <QByteArray>
#include <cstdio>
#include <string_view>

#include "app/main_run.h"
#include "common/log.h"
#include "platform/message_queue.h"

namespace tomeloom {
namespace {

std::optional<std::string> valueOf(std::string_view arg, std::string_view key) {
    // substr stops at the end of a shorter argument, which then simply compares unequal.
    if (arg.substr(0, key.size()) != key)
        return std::nullopt;
    return std::string(arg.substr(key.size()));
}

}  // namespace

// Returns nothing unless the role and both queues are given, so main goes on to the window. A
// repeated argument overrides the earlier one.
std::optional<ProcessRole> parseRole(int argc, char** argv) {
    ProcessRole role;
    std::string hexMessage;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (auto v = valueOf(arg, "--tomeloom-role="))
            role.name = *v;
        if (auto v = valueOf(arg, "--tomeloom-download-queue="))
            role.downloadQueue = *v;
        if (auto v = valueOf(arg, "--tomeloom-result-queue="))
            role.resultQueue = *v;
        if (auto v = valueOf(arg, "--tomeloom-message="))
            hexMessage = *v;
    }
    if (role.name.empty() || role.downloadQueue.empty() || role.resultQueue.empty())
        return std::nullopt;
    if (role.name == "dispatcher" || role.name == "job")
        return role;
    if (role.name != "search" && role.name != "download")
        return std::nullopt;
    // Reverses the hex of jobArguments: "7b7d" becomes the two bytes "{}".
    auto message =
        decodeMessage(QByteArray::fromHex(QByteArray::fromStdString(hexMessage)).toStdString());
    if (!message)
        return std::nullopt;
    role.message = std::move(*message);
    return role;
}

namespace {

// A job started ahead of its message reads it from standard input; an empty input means the
// dispatcher has stopped and no job is wanted.
void runStartedAheadJob(MainRun& backEnd) {
    std::string bytes;
    char buffer[4096];
    std::size_t n = 0;
    // Ends only when the dispatcher's end of the pipe closes; a message of 10000 bytes arrives as
    // 4096, 4096 and 1808.
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        bytes.append(buffer, n);
    if (bytes.empty())
        return;
    std::string error;
    const auto message = decodeMessage(bytes, &error);
    if (!message) {
        log(QStringLiteral("任务进程收到无法读取的消息（%1），已跳过")
                .arg(QString::fromStdString(error)));
        return;
    }
    const QString type = messageType(*message);
    if (type == QLatin1String(kTypeSearch))
        backEnd.search(*message);
    if (type == QLatin1String(kTypeDownload))
        backEnd.download(*message);
}

}  // namespace

int runRole(const ProcessRole& role) {
    // attach skips the start line that the public constructor logs.
    MainRun backEnd = MainRun::attach(platform::MessageQueue(role.downloadQueue),
                                      platform::MessageQueue(role.resultQueue));
    // Stays 0 for a search that failed but posted its failed result.
    int status = 0;
    try {
        if (role.name == "dispatcher")
            backEnd.listenDownloadQueue();
        if (role.name == "job")
            runStartedAheadJob(backEnd);
        if (role.name == "search")
            backEnd.search(role.message);
        if (role.name == "download")
            backEnd.download(role.message);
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
