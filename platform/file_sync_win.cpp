#include <io.h>

#include "platform/file_sync.h"

namespace platform {

// _commit flushes the handle behind the descriptor (FlushFileBuffers).
bool syncFile(int descriptor) {
    return ::_commit(descriptor) == 0;
}

}  // namespace platform
