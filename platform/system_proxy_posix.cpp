#include "platform/system_proxy.h"

namespace platform {

// The environment is the system's setting here, and libcurl already honours it exactly.
SystemProxy systemProxy() {
    return SystemProxy{};
}

}  // namespace platform
