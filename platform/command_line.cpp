/*
 * Quotes one argument by copying it in runs of backslashes, each followed by an ordinary
 * character, a quote or the end.
 */
#include "platform/command_line.h"

namespace platform {

std::wstring quoteArgument(const std::wstring& arg) {
    // An empty argument goes on to become "", or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // One backslash before a quote becomes three.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

}  // namespace platform
