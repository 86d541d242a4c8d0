#include <QProcess>
#include <QString>

#include "platform/folder_opener.h"

namespace platform {

// The opener the text editor is started with; it works under every Qt platform plug-in, where
// the desktop services of some (offscreen, minimal) open nothing.
bool openFolder(const std::filesystem::path& folder) {
    return QProcess::startDetached(QStringLiteral("xdg-open"),
                                   {QString::fromStdString(folder.string())});
}

}  // namespace platform
