#pragma once
// Where a queue's port is given at the bind (loopback TCP), a dispatcher's first word on
// result_quequ says where it reads. A test that puts on the dispatcher's queue takes that word in,
// as the window does, so that what it puts reaches the dispatcher.
#include <string>

#include "platform/message_queue.h"
#include "protocol/job_message.h"
#include "protocol/queue_reader.h"

namespace testing_support {

// True when `bytes` was that word (then taken in), false for any other message.
inline bool takeInQueueReader(const std::string& bytes) {
    const auto message = tomeloom::decodeMessage(bytes);
    if (!message || !message->is_object() || !message->contains("type") ||
        (*message)["type"] != tomeloom::kTypeQueueReader)
        return false;
    platform::setQueueReader(message->value("queue", std::string()),
                             message->value("reader", std::string()));
    return true;
}

}  // namespace testing_support
