#pragma once
// The program's second face: started with a sub-command it runs in the terminal, without a window
// or a display, on the same job code the window's processes run.
//
//     tomeloom search <site|all> <keyword> [--json]
//     tomeloom download <site> <index-url> --name <name>
//     tomeloom update <name>
//     tomeloom list
namespace tomeloom {

// Whether the arguments name a sub-command (or ask for the command line's help).
bool isCommandLine(int argc, char** argv);

// Runs the sub-command to its end; returns the exit status: 0 done, 1 failed, 2 a book with
// missing chapters, 64 arguments that do not fit (after the usage).
int runCommandLine(int argc, char** argv);

}  // namespace tomeloom
