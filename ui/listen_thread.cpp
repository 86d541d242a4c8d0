#include "ui/listen_thread.h"

#include <string>

#include "common/log.h"
#include "protocol/control_messages.h"
#include "protocol/queue_reader.h"
#include "protocol/search_messages.h"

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
        if (protocol::StopMessage::fromJson(*message))
            return;
        if (protocol::hasType(*message, kTypeQueueReader)) {
            // Where a restarted (or the first) dispatcher reads: the window's puts go there now.
            const auto reader =
                protocol::QueueReader::fromJson(*message).value_or(protocol::QueueReader{});
            if (!platform::setQueueReader(reader.queue, reader.reader))
                // The address itself holds the run's secret: it stays out of the log.
                log(QStringLiteral("忽略无效的队列地址"));
            continue;
        }
        emit sinOut(*message);
    }
}

}  // namespace tomeloom
