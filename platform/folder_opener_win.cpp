#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/folder_opener.h"

namespace platform {

// Explorer is the shell's handler of a folder; Qt hands the folder to the shell as a wide string.
bool openFolder(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdU16String(folder.generic_u16string())));
}

}  // namespace platform
