/*
 * Routes a message box to the first taker: the installed handler, then the in-process box, then
 * the system's own.
 */
#include "platform/message_box.h"

#include <atomic>
#include <mutex>

namespace platform {

// Implemented once per operating system.
void showNativeMessageBox(const std::string& text, const std::string& caption, MessageBoxIcon icon);

namespace {
std::mutex handlerLock;
MessageBoxHandler handler;
std::atomic<InProcessMessageBox> inProcessBox{nullptr};
}  // namespace

void setMessageBoxHandler(MessageBoxHandler newHandler) {
    std::lock_guard guard(handlerLock);
    handler = std::move(newHandler);
}

void setInProcessMessageBox(InProcessMessageBox show) {
    inProcessBox = show;
}

void showMessageBox(const std::string& text, const std::string& caption, MessageBoxIcon icon) {
    MessageBoxHandler current;
    {
        // The handler is copied under the lock and called outside it, so it may block or replace
        // itself without a deadlock.
        std::lock_guard guard(handlerLock);
        current = handler;
    }
    if (current) {
        current(text, caption, icon);
        return;
    }
    // Loaded once, so the pointer tested is the one called.
    if (const InProcessMessageBox show = inProcessBox; show && show(text, caption, icon))
        return;
    showNativeMessageBox(text, caption, icon);
}

}  // namespace platform
