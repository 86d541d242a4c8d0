#include "common/working_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/log.h"
#include "platform/file_attributes.h"

namespace tomeloom {
namespace {

// The callers do not expect these to fail; a failure is told on the console and the process goes
// on, so the window still opens (and says more when it reads or writes the file itself).
void makeFolder(const QString& name) {
    if (QFileInfo(name).isDir())
        return;
    // Another of our processes starting at the same moment may make it between the look and the
    // mkdir; only a folder that is still missing afterwards is a failure.
    if (!QDir().mkdir(name) && !QFileInfo(name).isDir())
        echo(QStringLiteral("无法创建文件夹 %1").arg(name));
}

void makeHistoryFile() {
    const QString name = QStringLiteral("history.dat");
    if (QFileInfo::exists(name))
        return;
    QFile file(name);
    // NewOnly: a process that starts at the same moment may create it first; then it is theirs.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (!QFileInfo::exists(name))
            echo(QStringLiteral("无法创建 %1：%2").arg(name, file.errorString()));
        return;
    }
    const bool written = file.write("{}") == 2;
    file.close();
    if (!written) {
        echo(QStringLiteral("无法写入 %1：%2").arg(name, file.errorString()));
        return;
    }
    std::string error;
    if (!platform::setFileAttribute(std::filesystem::path(name.toStdU16String()),
                                    platform::FileAttribute::Hidden, &error))
        echo(QString::fromStdString(error));
}

}  // namespace

void prepareWorkingFiles() {
    makeFolder(QStringLiteral("log"));
    makeHistoryFile();
}

void prepareCrawlFolders() {
    makeFolder(QStringLiteral("novels"));
    makeFolder(QStringLiteral("log"));
}

}  // namespace tomeloom
