#pragma once
// `tomeloom --export-sources`: the built-in site rules on standard output, in exactly the form
// that "sources.json" is read in, so a user has a complete file to edit.
#include <string>
#include <vector>

namespace tomeloom {

// True when the command line asks for the export (the option alone).
bool wantsSourcesExport(const std::vector<std::string>& arguments);

// Writes the built-in catalogue to standard output; returns the exit status.
int exportSourcesCommand();

}  // namespace tomeloom
