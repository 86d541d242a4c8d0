#pragma once
// The program's second face: started with a sub-command it runs in the terminal, without a window
// or a display, on the same job code the window's processes run.
//
//     tomeloom search <site|all> <keyword> [--json]
//     tomeloom download <site> <index-url> --name <name>
//     tomeloom update <name>
//     tomeloom list [--json]
//     tomeloom --version
namespace tomeloom {

// Whether the command line takes these arguments: a first argument that is a word (a sub-command,
// or a mistyped one, which gets the usage), the help or the version. Anything else, Qt's own
// options among it, is the window's.
bool isCommandLine(int argc, char** argv);

// Runs the sub-command to its end; returns the exit status: 0 done, 1 failed, 2 a book with
// missing chapters, 64 an unknown sub-command or arguments that do not fit (after the usage).
int runCommandLine(int argc, char** argv);

}  // namespace tomeloom
