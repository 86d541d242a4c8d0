#pragma once
// How one executable knows, at start, which process it is. The window process is started by the
// user with no role; the dispatcher and the jobs get internal arguments from their parent.
#include <optional>
#include <string>
#include <vector>

namespace tomeloom {

struct ProcessRole {
    std::string name;  // "dispatcher" or "job" (its message comes on standard input)
    std::string downloadQueue;
    std::string resultQueue;
    long long windowProcessId = 0;  // the dispatcher's window; 0 when not given
    bool spareJobs = true;          // whether the dispatcher starts jobs ahead of their message
    bool reportProgress = false;    // a download job reports its progress (the dispatcher's do)
};

// The role given on the command line, or nothing for the window process. Arguments that do not
// form a complete role are not a role either.
std::optional<ProcessRole> parseRole(int argc, char** argv);
// The same from the arguments as main() gets them (the program first), in UTF-8.
std::optional<ProcessRole> parseRole(const std::vector<std::string>& arguments);

// What every process of the program but the command line does first: the working files it may
// need, and the log line for a message that a queue drops.
void prepareProgramProcess();

// Runs a dispatcher or job process to its end; returns the exit status.
int runRole(const ProcessRole& role);

}  // namespace tomeloom
