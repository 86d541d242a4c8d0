/*
 * Resolves paths from the folder of the running executable, not from the working directory or
 * PATH; only the Linux data folder is a fixed path.
 */
#include "platform/programs.h"

#include <system_error>

#include "platform/process.h"

namespace platform {
namespace {

#ifdef _WIN32
constexpr const char* kSuffix = ".exe";
#else
constexpr const char* kSuffix = "";
#endif

std::filesystem::path besideOwnExecutable(const char* name) {
    const std::filesystem::path own = ownExecutable();
    // Without this check an empty path would give a bare relative name, looked up in the working
    // directory.
    if (own.empty())
        return {};
    std::filesystem::path sibling = own.parent_path() / (std::string(name) + kSuffix);
    std::error_code error;
    // With the error_code overload, a missing or unreadable sibling gives false instead of
    // throwing.
    if (!std::filesystem::is_regular_file(sibling, error))
        return {};
    return sibling;
}

}  // namespace

std::filesystem::path workerExecutable() {
    // Looked up once: the dispatcher asks at every job it starts.
    static const std::filesystem::path worker = [] {
        std::filesystem::path found = besideOwnExecutable("tomeloom-worker");
        // The result, fallback included, is kept until the process ends, so a worker added later
        // goes unnoticed.
        return found.empty() ? ownExecutable() : found;
    }();
    return worker;
}

std::filesystem::path windowExecutable() {
    // No fallback here: showNativeMessageBox() takes the empty path as its cue to write to the
    // console.
    return besideOwnExecutable("tomeloom");
}

std::filesystem::path conversionDataFolder() {
#ifdef _WIN32
    return ownExecutable().parent_path() / "opencc";
#else
    return "/usr/share/opencc";
#endif
}

}  // namespace platform
