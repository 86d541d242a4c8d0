#include "common/log.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>

#include "common/clock.h"
#include "platform/append_file.h"
#include "platform/queue_transport.h"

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

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The message as it stands in the file. Its line breaks (CR LF, a lone CR, a lone LF) take the
// file's own line end, CR LF; any other control character is written as \xHH, so what a message
// holds (texts from the web among them) can neither hide in the line nor pass for a new one.
QByteArray messageText(const QString& message) {
    QString text;
    text.reserve(message.size());
    for (int i = 0; i < message.size(); ++i) {
        const char16_t c = message.at(i).unicode();
        if (c == u'\r' || c == u'\n') {
            text += QStringLiteral("\r\n");
            if (c == u'\r' && i + 1 < message.size() && message.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (isControl(c)) {
            text += QStringLiteral("\\x") +
                    QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        } else {
            text += message.at(i);
        }
    }
    return text.toUtf8();
}

void writeLine(const QDateTime& now, const QByteArray& where, const QString& message) {
    const QByteArray line = timeText(now, QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")).toUtf8() +
                            " INFO " + where + " - " + messageText(message) + "\r\n";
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

void logDroppedQueueMessages() {
    platform::setDroppedMessageHandler([](const platform::DroppedMessage& dropped) {
        log(QStringLiteral("队列 %1 收到一条没有本次运行密钥的消息（%2 字节），已丢弃")
                .arg(QString::fromStdString(dropped.queue))
                .arg(dropped.bytes));
    });
}

namespace {
std::atomic<bool> echoToStderr{false};
std::mutex echoLock;
EchoHandler echoHandler;
}  // namespace

void echoToStandardError(bool toStandardError) {
    echoToStderr = toStandardError;
}

void setEchoHandler(EchoHandler handler) {
    std::lock_guard guard(echoLock);
    echoHandler = std::move(handler);
}

void echo(const QString& text) {
    std::lock_guard guard(echoLock);
    if (echoHandler) {
        echoHandler(text);
        return;
    }
    const QByteArray bytes = text.toUtf8() + '\n';
    std::FILE* const stream = echoToStderr ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace tomeloom
