#include "platform/console.h"

namespace platform {

// A process here always writes where its parent pointed its standard streams.
void useParentConsole() {}

}  // namespace platform
