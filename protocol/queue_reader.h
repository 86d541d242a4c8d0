#pragma once
// A dispatcher whose queue gets its port when it binds (loopback TCP) tells the window where it
// is bound, on result_quequ, before it takes anything; the window's puts wait until then. The
// message names the queue by the endpoint the window made and gave it.
#include <string>

#include "protocol/control_messages.h"
#include "protocol/job_message.h"

namespace tomeloom {

inline constexpr const char* kTypeQueueReader = "queue_reader";

inline JobMessage makeQueueReader(const std::string& endpoint, const std::string& reader) {
    return protocol::QueueReader{endpoint, reader, {}}.toJson();
}

}  // namespace tomeloom
