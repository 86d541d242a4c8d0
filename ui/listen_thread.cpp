#include "ui/listen_thread.h"

#include <string>

#include "common/log.h"

namespace tomeloom {

namespace {

// How much of an undecodable message goes into the log line: enough to recognise its sender.
constexpr std::size_t kLoggedBytes = 200;

}  // namespace

ListenThread::ListenThread(platform::MessageQueue result_quequ)
    : result_quequ(std::move(result_quequ)) {
    // Queued calls copy their arguments through the meta-type system.
    qRegisterMetaType<tomeloom::JobMessage>("tomeloom::JobMessage");
}

void ListenThread::run() {
    for (;;) {
        const std::string bytes = result_quequ.take();
        std::string error;
        std::optional<JobMessage> message = decodeMessage(bytes, &error);
        if (!message) {
            // A writer we cannot understand must not end the listener: the window would never
            // hear of its downloads again.
            const std::string head = bytes.substr(0, kLoggedBytes);
            log(QStringLiteral("结果队列中的消息无法解析（%1），已跳过：%2")
                    .arg(QString::fromStdString(error), fromUtf8(head)));
            continue;
        }
        if (messageType(*message) == QLatin1String(kTypeStop))
            return;
        emit sinOut(*message);
    }
}

}  // namespace tomeloom
