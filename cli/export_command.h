#pragma once
// `tomeloom export <name> [--epub] [--chapters range] [--convert script] [--out file]`: a book of
// the history written from the book store as TXT or EPUB, without a request to its site.
#include <QString>
#include <vector>

namespace tomeloom::cli {

extern const char* const kExportUsage;

int exportCommand(const std::vector<QString>& args);

}  // namespace tomeloom::cli
