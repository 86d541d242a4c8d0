#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/programs.h"

namespace platform {
namespace {

bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// Said on the console by a process that cannot show a box, as if the user had closed it.
void sayOnConsole(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace

// The box of a process that has not loaded Qt's GUI libraries (a job, the dispatcher) is shown by
// the window's executable, started only for it: a job does not pay for those libraries unless it
// has something to show.
void showNativeMessageBox(const std::string& text, const std::string& caption,
                          MessageBoxIcon icon) {
    // A command-line process has its own application, and no window to show anything in.
    if (QCoreApplication::instance() || !haveDisplay()) {
        sayOnConsole(text, caption);
        return;
    }
    const std::filesystem::path program = windowExecutable();
    std::string error;
    std::optional<ChildProcess> box;
    if (!program.empty())
        box = startProgram(program,
                           {kMessageBoxProcessArgument,
                            icon == MessageBoxIcon::Warning ? "warning" : "information",
                            std::to_string(currentProcessId())},
                           &error, ChildInput::Pipe);
    if (!box) {
        sayOnConsole(text, caption);
        return;
    }
    sendInput(*box, caption + '\0' + text);
    // The caller goes on only when the user has closed the box, as with a box of its own; a box
    // process that could not show it (its display refused it) has said why on the console.
    if (waitForProcess(*box) != 0)
        sayOnConsole(text, caption);
}

}  // namespace platform
