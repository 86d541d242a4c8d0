#pragma once
// The program's two executables, side by side in one folder. The user starts the window's; the
// dispatcher and the jobs run in the worker, built from the same sources without Qt's GUI
// libraries, so that a job maps and initialises only what its network work needs.
#include <filesystem>

namespace platform {

// The worker beside the running executable, or the running executable itself where there is no
// worker beside it: the window's executable can still be every process of the program.
std::filesystem::path workerExecutable();

// The window's executable beside the running one (the running one, in the window's process); the
// empty path when there is none.
std::filesystem::path windowExecutable();

// Where OpenCC's configuration files (*.json) and dictionaries (*.ocd2) lie: Debian's place on
// Linux, the "opencc" folder beside the executable on Windows, where the zip puts them.
std::filesystem::path conversionDataFolder();

}  // namespace platform
