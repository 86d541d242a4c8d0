#include "ui/window_resources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE names a function of the global namespace, so it cannot be used inside ours.
static void registerResources() {
    Q_INIT_RESOURCE(resources);
}

namespace tomeloom {

void initUiResources() {
    static std::once_flag once;
    std::call_once(once, registerResources);
}

}  // namespace tomeloom
