#include "ui/open_folder.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QUrl>

namespace tomeloom {

bool openFolder(const QString& folder) {
#ifdef Q_OS_WIN
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#else
    // The opener the text editor is started with; it works under every platform plug-in, where
    // the desktop services of some (offscreen, minimal) open nothing.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QDir::toNativeSeparators(folder)});
#endif
}

}  // namespace tomeloom
