// Writes back its arguments as platform::utf8Arguments() reads them, one per line, for the
// program-arguments test.
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/program_arguments.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the test compares bytes, so no CR before LF
#endif
    const auto arguments = platform::utf8Arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::fwrite(arguments[i].data(), 1, arguments[i].size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
