#pragma once
// The message boxes of the window's executable, which has Qt Widgets loaded: its own (shown on its
// event loop) and those it shows for the processes without Qt's GUI libraries.
#include <string>
#include <vector>

namespace platform {

// Makes showMessageBox() use the window's event loop whenever this process runs one.
void showBoxesInThisProcess();

// Whether the arguments (as main() gets them, the program first; UTF-8) start a box process for
// another process of the program (see kMessageBoxProcessArgument).
bool isMessageBoxProcess(const std::vector<std::string>& arguments);

// The box process: reads the caption and the text from standard input, shows the box and returns
// (the exit status, 0) when the user has closed it.
int runMessageBoxProcess(int argc, char** argv);

}  // namespace platform
