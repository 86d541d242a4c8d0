// Whatever bytes arrive on a queue: the decoder either refuses them or gives a message that the
// receivers can read and that survives another trip through the queue unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/job_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomeloom;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto message = decodeMessage(bytes);
    if (!message) return 0;
    (void)messageType(*message);
    (void)textField(*message, "novel_name");
    (void)searchDataText(*message);
    const auto again = decodeMessage(encodeMessage(*message));
    if (!again) std::abort();
    // Text that was valid UTF-8 comes back as it was.
    if (encodeMessage(*again) != encodeMessage(*message)) std::abort();
    return 0;
}
