/*
 * Gives tests a current folder of their own and small helpers for the files in it. The folder
 * object switches the process's current directory, which all threads share, and switches it back
 * at its end; readDailyLogs looks for "log" relative to that directory and reads its finds through
 * readFile.
 */
#include "tests/testing/temp_dir.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <map>
#include <stdexcept>

namespace testing_support {

TempCurrentDir::TempCurrentDir() : previous_(QDir::currentPath()) {
    if (!dir_.isValid() || !QDir::setCurrent(dir_.path()))
        throw std::runtime_error("cannot enter a temporary folder");
}

// Runs before the members are destroyed, so the process has already left the folder when
// QTemporaryDir removes it.
TempCurrentDir::~TempCurrentDir() {
    QDir::setCurrent(previous_);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write a test file");
    f.write(bytes);
}

QByteArray readDailyLogs(const QString& prefix) {
    const QRegularExpression name(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                  QStringLiteral("_(\\d+)_(\\d+)_(\\d+)\\.log$"));
    // Keyed by date because names do not sort by day: "_2020_10_1" comes before "_2020_9_30" as
    // text, but after it as a date.
    std::map<QDate, QString> days;
    const QDir folder(QStringLiteral("log"));
    for (const QString& file : folder.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = name.match(file);
        if (m.hasMatch())
            days[QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt())] =
                folder.filePath(file);
    }
    QByteArray all;
    for (const auto& [day, path] : days)
        all += readFile(path);
    return all;
}

}  // namespace testing_support
