/*
 * Shows a Windows message box with a single OK button, blocking the caller until it is dismissed;
 * non-warning icons become the asterisk.
 */
#include <windows.h>

#include "platform/message_box.h"
#include "platform/win_text.h"

namespace platform {

void showNativeMessageBox(const std::string& text, const std::string& caption,
                          MessageBoxIcon icon) {
    const UINT style = MB_OK | (icon == MessageBoxIcon::Warning ? MB_ICONWARNING : MB_ICONASTERISK);
    MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), style);
}

}  // namespace platform
