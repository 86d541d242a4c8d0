#pragma once
// `tomeloom --check-sites [keyword] [--json]`: every site searched and read as a download would,
// all at once, in this process.
#include <QString>
#include <vector>

namespace tomeloom::cli {

// Given the arguments after "--check-sites": prints the table (or the rows as JSON) on standard
// output and returns 0 when every site passed, 1 when one did not. Arguments it does not
// understand print the usage on standard error and return 64; "--help" prints it on standard
// output and returns 0.
int checkSitesCommand(const std::vector<QString>& arguments);

}  // namespace tomeloom::cli
