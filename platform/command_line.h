#pragma once
// Building a Windows command line. The started program's C runtime splits the line back into
// arguments; the quoting here is the inverse of that split. It is plain text work, so it lives
// apart from the Windows calls and is checked on every system.
#include <string>

namespace platform {

// Quotes one argument so that the C runtime's parser of the started program reads it back
// unchanged: an argument without blanks, tabs, line breaks or quotes stays as it is; otherwise it
// is put in quotes, a quote inside is escaped and the backslashes before a quote (or before the
// closing quote) are doubled.
std::wstring quoteArgument(const std::wstring& arg);

}  // namespace platform
