#pragma once
// A fresh temporary folder made the current directory for the life of the object, since every
// path of the program is relative to the current directory.
#include <QString>
#include <QTemporaryDir>

namespace testing_support {

class TempCurrentDir {
public:
    TempCurrentDir();
    ~TempCurrentDir();
    QString path() const { return dir_.path(); }
    // Absolute path of a file inside the folder.
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Reads a whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// Every daily log file "log/<prefix>_<year>_<month>_<day>.log" in the current folder, joined
// day by day: a test that runs across midnight finds its lines in two files.
QByteArray readDailyLogs(const QString& prefix = QStringLiteral("tomeloom"));

}  // namespace testing_support
