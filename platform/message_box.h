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

}  // namespace platform
