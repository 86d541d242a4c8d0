#pragma once
// Whether a window can be shown at all. Qt, asked for a window where there is no display, ends
// the process with an abort and an English line about its platform plugin; the program asks
// first, so that it can say so in its own words and end normally.
#include <string>
#include <vector>

namespace platform {

// `arguments` as main() gets them (the program first): Qt's own "-platform" among them chooses
// where the window goes, as the variable QT_QPA_PLATFORM does, and is then taken at its word.
bool hasDisplay(const std::vector<std::string>& arguments);

}  // namespace platform
