// The download job: one crawl of one book, then the record back to the window with its outcome.
//
// The outcome is what the chapter collector reports: a download has finished only when this
// crawl wrote the novel file, and the record names the file the collector wrote. An older file of
// the same name says nothing about this crawl, so it neither turns an empty crawl into a finished
// download nor gets touched by one.
#include <QString>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/main_run.h"
#include "common/clock.h"
#include "common/log.h"
#include "crawler/crawl_settings.h"
#include "crawler/novel_spider.h"
#include "crawler/tomeloomcrawl_pipeline.h"
#include "engine/crawl_engine.h"
#include "engine/crawl_log.h"

namespace tomeloom {
namespace {

// The exact value of bytes / unit rounded to hundredths, an exact half going to the even one.
quint64 hundredths(quint64 bytes, quint64 unit) {
    const quint64 scaled = bytes * 100;
    quint64 quotient = scaled / unit;
    const quint64 twiceRemainder = (scaled % unit) * 2;
    if (twiceRemainder > unit || (twiceRemainder == unit && quotient % 2 == 1))
        ++quotient;
    return quotient;
}

// The shortest decimal form of a whole number of hundredths, with at least one decimal.
QString hundredthsText(quint64 value) {
    const quint64 whole = value / 100;
    const quint64 fraction = value % 100;
    if (fraction % 10 == 0)
        return QStringLiteral("%1.%2").arg(whole).arg(fraction / 10);
    return QStringLiteral("%1.%2").arg(whole).arg(fraction, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString MainRun::getFileSize(const QString& path) {
    std::error_code error;
    const std::uintmax_t bytes =
        std::filesystem::file_size(std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        echo(QString::fromStdString(error.message()) + QStringLiteral(": ") + path);
        return QString();
    }
    const quint64 kb = hundredths(bytes, 1024);
    if (kb > 1024 * 100)
        return hundredthsText(hundredths(bytes, 1024 * 1024)) + QStringLiteral(" MB");
    return hundredthsText(kb) + QStringLiteral(" KB");
}

void MainRun::download(JobMessage record) {
    const QString name = textField(record, "novel_name");
    const QString source = textField(record, "novel_source");
    const QString url = textField(record, "novel_url");
    const QString started = QStringLiteral("小说开始下载：%1-%2").arg(name, source);
    echo(started);
    log(started);

    // The collector outlives the guarded crawl, so whatever went wrong, it still tells whether
    // the file was written.
    auto collector = std::make_shared<TomeloomcrawlPipeline>();
    try {
        const QString par = QStringLiteral("%1|%2|%3").arg(source, name, url);
        const EngineSettings settings = loadCrawlSettings();
        CrawlEngine engine(settings);
        engine.addPipeline(collector);
        const std::unique_ptr<Spider> spider = createSpider(
            QStringLiteral("novel"), par, chapterRules ? *chapterRules : crawl_source());
        // A folder that cannot take the book fails the download before a page is fetched.
        if (const auto* novelSpider = dynamic_cast<const NovelSpider*>(spider.get())) {
            try {
                collector->prepare(*novelSpider);
            } catch (const std::exception& error) {
                CrawlLog(settings.logFile, settings.botName, settings.logLevel)
                    .error(QString::fromUtf8(error.what()));
                throw;
            }
        }
        engine.crawl(*spider);
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
    }

    QString outcome;
    if (collector->wroteFile()) {
        const QString path = collector->filePath();
        record["size"] = toUtf8(getFileSize(path));
        record["novel_path"] = toUtf8(path);
        record["download_flag"] = static_cast<int>(Finished);
        outcome = QStringLiteral("小说下载完成：%1-%2").arg(name, source);
    } else {
        record["download_flag"] = static_cast<int>(Failed);
        outcome = QStringLiteral("小说下载失败：%1-%2").arg(name, source);
    }
    echo(outcome);
    log(outcome);
    record["endTime"] = toUtf8(currentTimeText());
    result_quequ.put(encodeMessage(record));
}

}  // namespace tomeloom
