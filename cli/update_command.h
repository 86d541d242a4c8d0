#pragma once
// `tomeloom update <name>` and `tomeloom update --all [--json]`: a book of the history (or every
// finished one) read again from its index page, only its new chapters fetched.
#include <QString>
#include <vector>

namespace tomeloom::cli {

extern const char* const kUpdateUsage;

int updateCommand(const std::vector<QString>& args);

}  // namespace tomeloom::cli
