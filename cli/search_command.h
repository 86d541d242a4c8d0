#pragma once
// `tomeloom search <site|all> <keyword> [--json]`: one site searched, or every site at once, with
// the search job's own code in this process.
#include <QString>
#include <vector>

namespace tomeloom::cli {

extern const char* const kSearchUsage;

// The hits as a table (or a JSON line each) on standard output; 0 with hits, 1 without.
int searchCommand(const std::vector<QString>& args);

}  // namespace tomeloom::cli
