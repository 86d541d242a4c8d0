/*
 * Writes the built-in site rules as raw bytes to standard output, and recognises the command line
 * that asks for it.
 */
#include "cli/sources_command.h"

#include <cstdio>

#include "catalogue/novel_source_data.h"
#include "catalogue/sources_file.h"

namespace tomeloom {

// Two arguments because the first is the program's own name.
bool wantsSourcesExport(const std::vector<std::string>& arguments) {
    return arguments.size() == 2 && arguments[1] == "--export-sources";
}

int exportSourcesCommand() {
    const QByteArray bytes = exportSources(builtinNovelSource(), builtinCrawlSource());
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()),
                                     stdout) == static_cast<std::size_t>(bytes.size());
    // Output is buffered, so a full disk may show only at the flush.
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tomeloom
