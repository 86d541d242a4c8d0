#pragma once
// `tomeloom list [--json]`: the history's records with what the book store holds of each book.
#include <QString>
#include <vector>

namespace tomeloom::cli {

extern const char* const kListUsage;

int listCommand(const std::vector<QString>& args);

}  // namespace tomeloom::cli
