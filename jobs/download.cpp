// The download of one book, from its index page to the novel file.
#include <QString>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "jobs/download.h"
#include "protocol/job_message.h"

#include "common/clock.h"
#include "common/log.h"
#include "crawler/crawl_settings.h"
#include "crawler/novel_file.h"
#include "crawler/novel_spider.h"
#include "crawler/script_conversion.h"
#include "crawler/stored_book.h"
#include "engine/crawl_engine.h"
#include "engine/crawl_log.h"
#include "epub/epub_writer.h"
#include "platform/message_box.h"
#include "store/book_lock.h"
#include "store/book_store.h"
#include "store/settings_in_force.h"
#include "web/text_codec.h"

namespace tomeloom::jobs {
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

QString fileSizeText(const QString& path) {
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

namespace {

// The box and the log line for a store that cannot be used; a damaged file is put aside first,
// never deleted, so the next download starts a new store.
// Returns the box's text, which is also why the download failed.
QString reportStoreProblem(const store::StoreError& error, const QString& path,
                           const QString& name) {
    QString text;
    switch (error.fault()) {
        case store::StoreFault::Corrupt: {
            const QString aside = store::BookStore::moveAside(path);
            text = aside.isEmpty()
                       ? QStringLiteral("书库文件 %1 已损坏，且无法移开。《%2》下载失败。")
                             .arg(path, name)
                       : QStringLiteral(
                             "书库文件已损坏，已移到 %1 保留，下次下载将新建书库。"
                             "《%2》下载失败。")
                             .arg(aside, name);
            break;
        }
        case store::StoreFault::Locked:
            text = QStringLiteral("书库文件 %1 正被其他程序占用。《%2》下载失败。").arg(path, name);
            break;
        case store::StoreFault::Full:
            text =
                QStringLiteral("磁盘已满，书库文件 %1 无法写入。《%2》下载失败。").arg(path, name);
            break;
        case store::StoreFault::Other:
            text = QStringLiteral("无法使用书库文件 %1。《%2》下载失败。").arg(path, name);
            break;
    }
    const QString reason = QString::fromUtf8(error.what());
    echo(text + QStringLiteral("（") + reason + QStringLiteral("）"));
    log(text + QStringLiteral("（") + reason + QStringLiteral("）"));
    platform::showMessageBox(toUtf8(text), toUtf8(QStringLiteral("错误")),
                             platform::MessageBoxIcon::Warning);
    return text;
}

// A download cancelled before the book was free to fetch.
struct CancelledWhileWaiting {};

}  // namespace

DownloadOutcome download(const DownloadRequest& request, const DownloadEvents& events) {
    // Only for the lines written here: the caller's record keeps the name it came with.
    const QString name = withoutControlCharacters(request.name);
    const QString& source = request.site;
    const QString& url = request.url;
    DownloadMode mode = request.mode;
    // The request's script, else the user's setting (the settings file lies in the current
    // folder, which the job shares with the window).
    const QString conversionName = request.conversion.value_or(settingsInForce().conversion);
    const UserSettings settingsNow = settingsInForce();
    const QString& author = request.author;
    // A range that cannot be read fails the download before anything is fetched.
    QString rangeProblem;
    std::optional<ChapterRange> range = ChapterRange();
    if (request.chapterRange)
        range = ChapterRange::parse(*request.chapterRange, &rangeProblem);
    const QString started = QStringLiteral("小说开始下载：%1-%2").arg(name, source);
    echo(started);
    log(started);

    const auto cancel = request.cancel ? request.cancel : std::make_shared<std::atomic<bool>>();
    const QString storePath = store::BookStore::defaultPath();
    std::unique_ptr<store::BookStore> books;
    std::optional<store::StoreError> storeError;
    // The collector outlives the guarded crawl, so whatever went wrong, it still tells whether
    // the file was written.
    std::shared_ptr<StoredBookPipeline> collector;
    std::unique_ptr<ScriptConverter> conversion;
    std::optional<store::BookDetails> details;
    // Why the crawl could not even run, and why its index could not be read, in the user's words.
    QString setupFailure;
    QString indexFailure;
    // The book and where its EPUB goes, for after the crawl.
    std::optional<qint64> bookId;
    QString epubPath;
    try {
        if (!range) {
            setupFailure = rangeProblem;
            throw std::runtime_error(rangeProblem.toStdString());
        }
        // Dictionaries that cannot be read fail the download before a page is fetched.
        try {
            conversion = std::make_unique<ScriptConverter>(conversionName);
        } catch (const ScriptConversionError& error) {
            const QString text = QStringLiteral("《%1》下载失败：%2").arg(name, error.message());
            log(text);
            platform::showMessageBox(toUtf8(text), toUtf8(QStringLiteral("错误")),
                                     platform::MessageBoxIcon::Warning);
            throw;
        }
        const ChapterRuleTable& rules =
            request.chapterRules ? *request.chapterRules : crawl_source();
        EngineSettings settings = loadCrawlSettings();
        applySitePace(settings, rules.find(source));
        CrawlEngine engine(settings);
        // The record's own name and address, whatever they hold: nothing is joined and split
        // again on the way to the spider.
        const auto novelSpider =
            std::make_unique<NovelSpider>(CrawlParameter{source, name, url}, rules);
        // A folder that cannot take the book fails the download before a page is fetched, and
        // before the store is opened in it.
        const QString planned = novel_file_path(novelSpider->novel_name, novelSpider->source,
                                                novelSpider->url, settingsNow.booksFolder);
        const QString problem = novelFileProblem(planned);
        if (!problem.isEmpty()) {
            const QString error = QStringLiteral("cannot write %1: %2").arg(planned, problem);
            CrawlLog(settings.logFile, settings.botName, settings.logLevel).error(error);
            throw std::runtime_error(error.toStdString());
        }
        books = std::make_unique<store::BookStore>(storePath);
        const qint64 book =
            books->openBook(novelSpider->source, novelSpider->url, novelSpider->novel_name,
                            author.isEmpty() ? std::nullopt : std::optional<QString>(author));
        novelSpider->novel_name = books->claimName(book, novelSpider->novel_name);
        bookId = book;
        epubPath = epubFilePath(novelSpider->novel_name, novelSpider->source, novelSpider->url,
                                settingsNow.booksFolder);
        store::BookLock lock(storePath, book);
        if (!lock.tryLock()) {
            const QString waiting =
                QStringLiteral("《%1》正由另一个下载获取，等它结束后接着下载").arg(name);
            echo(waiting);
            log(waiting);
            if (!lock.lock([cancel] { return cancel->load(); })) {
                if (cancel->load())
                    throw CancelledWhileWaiting{};
                throw std::runtime_error(QStringLiteral("cannot lock the book %1 in %2")
                                             .arg(book)
                                             .arg(storePath)
                                             .toStdString());
            }
            // What the other download just fetched is this one's too: starting the book over
            // would fetch every chapter a second time.
            if (mode == DownloadMode::Fresh)
                mode = DownloadMode::Continue;
        }
        collector = std::make_shared<StoredBookPipeline>(*books, book, mode);
        collector->setRange(*range);
        collector->booksFolder = settingsNow.booksFolder;
        collector->prepare(*novelSpider);
        // The last figures, so that a hold of the site is told with them.
        BookProgress lastProgress;
        int throttledSeconds = 0;
        if (events.progress) {
            collector->onProgress = [&events, &lastProgress,
                                     &throttledSeconds](const BookProgress& progress) {
                lastProgress = progress;
                events.progress({progress.done, progress.total, progress.failed, throttledSeconds});
            };
            engine.onPace([&events, &lastProgress, &throttledSeconds](const PaceReport& pace) {
                const auto seconds = std::chrono::ceil<std::chrono::seconds>(pace.heldFor).count();
                throttledSeconds = static_cast<int>(seconds);
                events.progress(
                    {lastProgress.done, lastProgress.total, lastProgress.failed, throttledSeconds});
            });
        }
        collector->stopCrawl = [&engine] { engine.requestStop(); };
        // A site rule of sources.json that runs for ever is the user's to mend: said once.
        novelSpider->ruleTimedOut = [source](const QString& field) {
            const QString text =
                QStringLiteral("网站“%1”的%2").arg(source, NovelSpider::timedOutReason(field));
            echo(text);
            log(text);
        };
        collector->cancelled = cancel.get();
        collector->conversion = conversion.get();
        collector->txtHeader = loadUserSettings().txtHeader;
        engine.stopWhen([cancel] { return cancel->load(); });
        engine.addPipeline(collector);
        engine.crawl(*novelSpider);
        indexFailure = novelSpider->indexFailure();
        if (collector->storeError())
            storeError = collector->storeError();
        else
            details = books->details(book);
    } catch (const store::StoreError& error) {
        storeError = error;
    } catch (const CancelledWhileWaiting&) {
        // Nothing was fetched; the record says the download was cancelled.
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
        // The error itself is for the console only; the record says that the crawl never ran
        // (or, for a range it cannot take, what is wrong with it).
        if (setupFailure.isEmpty())
            setupFailure = QStringLiteral("下载出错，未能开始抓取");
    }
    QString storeFailure;
    if (storeError) {
        // Closed first: a damaged file is moved aside, and nothing may write to it after.
        books.reset();
        storeFailure = reportStoreProblem(*storeError, storePath, name);
    }

    // A cancel that came after the book was written is too late to matter.
    const bool finished = !storeError && collector && collector->wroteFile();
    const bool cancelled = !finished && !storeError && cancel->load();
    DownloadOutcome result;
    QString outcome;
    if (finished) {
        result.finished = true;
        result.filePath = collector->filePath();
        result.size = fileSizeText(result.filePath);
        outcome = QStringLiteral("小说下载完成：%1-%2").arg(name, source);
        result.missing = collector->missing();
        result.missingReasons = collector->missingReasons();
        if (!result.missing.isEmpty())
            outcome += QStringLiteral("（缺少 %1 章）").arg(result.missing.size());
        if (mode == DownloadMode::Update)
            result.newChapters = collector->newChapters();
        if (settingsNow.alsoEpub && books && bookId) {
            // The book is finished whatever becomes of its EPUB; the outcome says which it was.
            QString error;
            if (writeEpub(*books, *bookId, epubPath, &error, conversion.get(), *range)) {
                result.epubPath = epubPath;
            } else {
                result.epubError = error;
                outcome += QStringLiteral("（EPUB 导出失败：%1）").arg(error);
            }
        }
    } else if (cancelled) {
        result.cancelled = true;
        outcome = QStringLiteral("小说下载已取消：%1-%2").arg(name, source);
    } else {
        outcome = QStringLiteral("小说下载失败：%1-%2").arg(name, source);
        // The first reason that holds: the store, the index, then what the crawl met, then a
        // setup that failed before the crawl could run.
        QString why = storeFailure;
        if (why.isEmpty())
            why = indexFailure;
        if (why.isEmpty() && collector && collector->indexRead() && !range->all())
            why = QStringLiteral("章节范围 %1 内没有可下载的章节").arg(range->text());
        if (why.isEmpty() && collector)
            why = collector->whyNoBook();
        if (why.isEmpty())
            why = setupFailure;
        if (why.isEmpty())
            why = QStringLiteral("没有下载到任何章节");
        result.failureReason = why;
        // The outcome line stays as it always was; the reason is a line of its own.
        const QString because = QStringLiteral("下载失败原因：%1-%2：%3").arg(name, source, why);
        echo(because);
        log(because);
    }
    if (details && !details->empty())
        result.details = details;
    echo(outcome);
    log(outcome);
    return result;
}

}  // namespace tomeloom::jobs
