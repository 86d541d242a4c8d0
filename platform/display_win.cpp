#include "platform/display.h"

namespace platform {

// A Windows program always has its session's desktop to show a window on.
bool hasDisplay(const std::vector<std::string>&) {
    return true;
}

}  // namespace platform
