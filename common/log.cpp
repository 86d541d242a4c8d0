#include "common/log.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <mutex>

#include "common/clock.h"
#include "platform/append_file.h"

namespace tomeloom {
namespace {

// Every line names the statement that writes it, so the bracket is the same for the whole build.
QByteArray bracket(const char* file, int line) {
    return "[" + QFileInfo(QString::fromUtf8(file)).fileName().toUtf8() +
           "(log:" + QByteArray::number(line) + ")]";
}

QString logPathFor(const QDate& day) {
    return QStringLiteral("log/tomeloom_%1_%2_%3.log")
        .arg(day.year())
        .arg(day.month())
        .arg(day.day());
}

void writeLine(const QDateTime& now, const QByteArray& where, const QString& message) {
    const QByteArray line = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")).toUtf8() +
                            " INFO " + where + " - " + message.toUtf8() + "\r\n";
    // One append-only write: the whole line lands at the end of the file as it is then, so lines
    // of other threads and processes never mix into it nor overwrite it.
    platform::appendToFile(
        std::filesystem::path(logPathFor(now.date()).toStdU16String()),
        std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
}

}  // namespace

QString logFilePath() {
    return logPathFor(currentDateTime().date());
}

void log(const QString& message) {
    // Threads of one process take turns: formatting a local time is not safe to run at the same
    // moment in every Qt build, and a line must come out whole. Other processes are kept apart by
    // the single append.
    static std::mutex lock;
    std::lock_guard guard(lock);
    const QDateTime now = currentDateTime();
    writeLine(now, bracket(__FILE__, __LINE__), message);
}

void log(const std::exception& error) {
    log(QString::fromUtf8(error.what()));
}

void log(const HitList& hits) {
    log(hitsText(hits));
}

void echo(const QString& text) {
    static std::mutex lock;
    const QByteArray bytes = text.toUtf8() + '\n';
    std::lock_guard guard(lock);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace tomeloom
