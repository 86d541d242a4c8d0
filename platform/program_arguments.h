#pragma once
// The program's arguments as UTF-8 text.
#include <string>
#include <vector>

namespace platform {

// argv as UTF-8. On Windows they are read from the UTF-16 command line (GetCommandLineW), so no
// character passes through the ANSI code page; there argc and argv are not used.
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace platform
