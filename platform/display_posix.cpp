#include <QtGlobal>

#include "platform/display.h"

namespace platform {

bool hasDisplay(const std::vector<std::string>& arguments) {
#ifdef __APPLE__
    // The window server is always there for a program a user could start.
    (void)arguments;
    return true;
#else
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "-platform" || arguments[i] == "--platform")
            return true;
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

}  // namespace platform
