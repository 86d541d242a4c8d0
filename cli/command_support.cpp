/*
 * Gives the sub-commands their common output and checks. Text goes through write(), which turns it
 * into UTF-8 and flushes it; usageError(), outJsonLine() and the message box handler all end
 * there.
 */
#include "cli/command_support.h"

#include <cstdio>

#include "common/log.h"
#include "common/working_files.h"
#include "platform/message_box.h"
#include "store/user_settings.h"

namespace tomeloom::cli {
namespace {

void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    // A stream to a pipe or file is usually held back until its buffer is full; without the flush
    // a line would reach the reader late.
    std::fflush(stream);
}

}  // namespace

QString historyPath() {
    return QStringLiteral("history.dat");
}

void out(const QString& text) {
    write(stdout, text);
}

void err(const QString& text) {
    write(stderr, text);
}

void outJsonLine(const JobMessage& object) {
    // An indent of -1 keeps the object on one line, and `replace` puts U+FFFD for bytes that are
    // not valid UTF-8, where the default handler would throw.
    out(fromUtf8(object.dump(-1, ' ', false, JobMessage::error_handler_t::replace)) +
        QLatin1Char('\n'));
}

int usageError(const QString& problem, const char* usage) {
    err(problem + QLatin1Char('\n') + QLatin1Char('\n') + QString::fromUtf8(usage));
    return kStatusUsage;
}

void startWork() {
    prepareWorkingFiles();
    logDroppedQueueMessages();
    platform::setMessageBoxHandler(
        [](const std::string& text, const std::string& caption, platform::MessageBoxIcon) {
            err(QStringLiteral("%1：%2\n").arg(fromUtf8(caption), fromUtf8(text)));
        });
}

void addConversionOption(CommandLineOptions& options, std::optional<QString>* conversion) {
    const QString known = conversionNames().join(QStringLiteral("、"));
    options.value(QStringLiteral("--convert"),
                  QStringLiteral("--convert 后面需要转换的名称（%1）").arg(known),
                  [conversion, known](const QString& name) {
                      // An unknown name leaves *conversion as it was, so a caller that starts with
                      // an empty optional can still tell that nothing was chosen. The callback
                      // keeps the pointer, so its target must outlive parse().
                      if (!conversionNames().contains(name))
                          return QStringLiteral("未知的简繁转换：%1（可用：%2）").arg(name, known);
                      *conversion = name;
                      return QString();
                  });
}

QStringList missingChapterLines(const protocol::DownloadRecord& record) {
    QStringList lines;
    if (!record.missingChapters)
        return lines;
    const QStringList& titles = *record.missingChapters;
    const QStringList reasons = record.missingReasons.value_or(QStringList());
    for (int i = 0; i < titles.size(); ++i) {
        QString line = titles[i];
        // Reasons belong to titles by position: with 3 titles and 1 reason, the last two titles
        // stand alone.
        if (i < reasons.size() && !reasons[i].isEmpty())
            line += QStringLiteral("（%1）").arg(reasons[i]);
        lines << line;
    }
    return lines;
}

}  // namespace tomeloom::cli
