/*
 * Waits in fsync until the system reports the data written.
 */
#include <unistd.h>

#include "platform/file_sync.h"

namespace platform {

bool syncFile(int descriptor) {
    return ::fsync(descriptor) == 0;
}

}  // namespace platform
