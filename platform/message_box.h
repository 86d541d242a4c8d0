#pragma once
// The native message box with no owner window, as a job process shows it to the user. The call
// returns when the user has closed the box.
#include <functional>
#include <string>

namespace platform {

enum class MessageBoxIcon { Warning, Information };

// Texts are UTF-8.
void showMessageBox(const std::string& text, const std::string& caption, MessageBoxIcon icon);

// Replaces the box, for tests: the handler is called instead and its return is taken as the user
// closing the box. An empty handler restores the real box.
using MessageBoxHandler =
    std::function<void(const std::string& text, const std::string& caption, MessageBoxIcon)>;
void setMessageBoxHandler(MessageBoxHandler handler);

// A process with Qt's GUI libraries loaded shows its boxes itself: the window's executable sets
// this at its start. The function returns false where it cannot show the box (no event loop of
// its own runs), which then comes as in any other process.
using InProcessMessageBox = bool (*)(const std::string& text, const std::string& caption,
                                     MessageBoxIcon icon);
void setInProcessMessageBox(InProcessMessageBox show);

// Elsewhere, where the system has no box of its own for a program without those libraries, the
// box is a short-lived process of the window's executable, started with this argument, the icon's
// name ("warning" or "information") and the id of the process whose box it is, and given
// "caption\0text" on its standard input (not as arguments, which other users can read in the
// process list). It ends when the box is closed, or when the process whose box it is has ended.
inline constexpr const char* kMessageBoxProcessArgument = "--tomeloom-message-box";

}  // namespace platform
