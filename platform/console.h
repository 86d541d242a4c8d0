#pragma once
// A command typed in a console writes to that console. A program built as a desktop program has
// no console of its own; where its output is neither redirected nor piped, it writes to the
// console it was started from instead.
namespace platform {

// Call before the first write to standard output or standard error.
void useParentConsole();

}  // namespace platform
