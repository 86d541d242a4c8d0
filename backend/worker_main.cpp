// The worker: the dispatcher and the jobs, started by the window's executable beside it. Built from
// the same sources as that executable without Qt Gui and Widgets, so a job loads only what its
// network work needs; the boxes it shows come from the window's executable (platform/programs.h).
#include <cstdio>
#include <string>
#include <vector>

#include "backend/roles.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
    // The role arguments name queues, whose endpoints may hold any character of a folder name:
    // they are read as UTF-8 whatever the system's ANSI code page.
    const std::vector<std::string> arguments = platform::utf8Arguments(argc, argv);
    const auto role = tomeloom::parseRole(arguments);
    if (!role) {
        std::fputs("tomeloom-worker 由 tomeloom 启动，不能单独运行：请运行 tomeloom。\n", stderr);
        return 2;
    }
    tomeloom::prepareProgramProcess();
    return tomeloom::runRole(*role);
}
