#include "crawler/stored_book.h"

#include <map>
#include <stdexcept>

#include <QDir>
#include <QFileInfo>

#include "crawler/novel_file.h"
#include "crawler/novel_spider.h"
#include "crawler/script_conversion.h"
#include "crawler/tomeloomcrawl_item.h"
#include "web/url_resolution.h"

namespace tomeloom {
namespace {

using Clock = std::chrono::steady_clock;

// Progress goes out about four times a second while chapters come, whatever their pace.
constexpr std::chrono::milliseconds kReportInterval{250};

}  // namespace

StoredBookPipeline::StoredBookPipeline(store::BookStore& store, qint64 book, DownloadMode mode)
    : store_(store), book_(book), mode_(mode), lastReport_(Clock::now()) {}

void StoredBookPipeline::prepare(NovelSpider& spider) {
    path_ = novel_file_path(spider.novel_name, spider.source, spider.url, booksFolder);
    spider_ = &spider;
    spider.chooseChapters = [this](const std::vector<store::ChapterLink>& links) {
        return choose(links);
    };
    spider.chapterFailed = [this](int num, const QString& reason) { chapterFailed(num, reason); };
    spider.detailsRead = [this](const IndexDetails& found) { return keepDetails(found); };
    spider.coverFetched = [this](const store::CoverImage& cover) { keepCover(cover); };
}

bool StoredBookPipeline::keepDetails(const IndexDetails& found) {
    if (storeError_)
        return false;
    try {
        if (!found.details.empty())
            store_.setDetails(book_, found.details);
        if (found.coverUrl.isEmpty())
            return false;
        // A book that has this cover already is not sent for it again at every update.
        const std::optional<store::CoverImage> stored = store_.cover(book_);
        return !stored || stored->url != found.coverUrl;
    } catch (const store::StoreError& error) {
        storeFailed(error);
        return false;
    }
}

void StoredBookPipeline::keepCover(const store::CoverImage& cover) {
    if (storeError_)
        return;
    try {
        store_.setCover(book_, cover);
    } catch (const store::StoreError&) {
        // A cover is never worth the book: a store that cannot take it (a full disk, say) is
        // told by the next chapter, if it cannot take that either.
    }
}

std::set<int> StoredBookPipeline::choose(const std::vector<store::ChapterLink>& links) {
    std::set<int> wanted;
    // An index without a single chapter is a page that broke, not a book that lost them all:
    // taken as it is, it would empty the book in the store.
    if (storeError_ || links.empty())
        return wanted;
    try {
        store_.setIndex(book_, links,
                        mode_ == DownloadMode::Fresh ? store::BookStore::Index::Replace
                                                     : store::BookStore::Index::Merge);
        indexRead_ = true;
        progress_ = BookProgress{};
        std::map<int, QString> addresses;
        for (const store::ChapterEntry& chapter : store_.chapters(book_)) {
            addresses[chapter.num] = chapter.url;
            if (!range_.contains(chapter.num))
                continue;
            ++progress_.total;
            const bool fetch = mode_ == DownloadMode::Update
                                   ? chapter.state == store::ChapterState::Waiting
                                   : chapter.state != store::ChapterState::Fetched;
            if (fetch)
                wanted.insert(chapter.num);
            else if (chapter.state == store::ChapterState::Fetched)
                ++progress_.done;
            else
                ++progress_.failed;
        }
        // A page that gives the text of a chapter the book holds is the site's fault; the
        // spider knows those texts before it asks for any page. A fresh download holds none.
        if (spider_ && mode_ != DownloadMode::Fresh && progress_.done > 0)
            store_.forEachFetchedUtf8(book_, [&](const store::StoredChapterUtf8& chapter) {
                spider_->rememberChapterText(chapter.num, addresses[chapter.num], chapter.text);
            });
    } catch (const store::StoreError& error) {
        storeFailed(error);
        return {};
    }
    report();
    return wanted;
}

Item StoredBookPipeline::processItem(Item item, Spider& spider) {
    (void)spider;
    const auto& chapter = std::any_cast<const TomeloomcrawlItem&>(item);
    store_.chapterFetched(book_, chapter.num, chapter.chapter_name, chapter.chapter_content);
    ++uncommitted_.done;
    return item;
}

void StoredBookPipeline::chapterFailed(int num, const QString& reason) {
    if (firstFailure_.isEmpty())
        firstFailure_ = reason;
    store_.chapterFailed(book_, num, reason);
    ++uncommitted_.failed;
}

QString StoredBookPipeline::whyNoBook() const {
    if (wrote_)
        return QString();
    if (!indexRead_)
        return QString();
    if (progress_.total == 0)
        return QStringLiteral("目录页中没有找到章节");
    if (fetchedNow_ == 0 && !firstFailure_.isEmpty())
        return QStringLiteral("所有章节都未能下载：") + firstFailure_;
    return QString();
}

void StoredBookPipeline::idle(Spider& spider) {
    (void)spider;
    // The engine comes here after the answers of each pass and before it waits on the network
    // again: what those answers gave is committed at once, in one transaction for them all.
    commit();
    if (reportDue_ && Clock::now() - lastReport_ >= kReportInterval)
        report();
}

void StoredBookPipeline::commit() {
    if (storeError_)
        return;
    try {
        store_.flush();
    } catch (const store::StoreError& error) {
        storeFailed(error);
        return;
    }
    // Only what is safely in the store counts as done.
    if (uncommitted_.done == 0 && uncommitted_.failed == 0)
        return;
    fetchedNow_ += uncommitted_.done;
    progress_.done += uncommitted_.done;
    progress_.failed += uncommitted_.failed;
    uncommitted_ = {};
    reportDue_ = true;
}

void StoredBookPipeline::report() {
    lastReport_ = Clock::now();
    reportDue_ = false;
    if (onProgress && !storeError_)
        onProgress(progress_);
}

void StoredBookPipeline::storeFailed(const store::StoreError& error) {
    if (!storeError_)
        storeError_ = error;
    if (stopCrawl)
        stopCrawl();
}

void StoredBookPipeline::close(Spider& spider) {
    (void)spider;
    commit();
    report();
    // Without the index the crawl knows nothing of the book as the site has it now; the file
    // built from what the store held before would pass for a download that worked.
    if (storeError_ || (cancelled && *cancelled) || !indexRead_)
        return;
    // A fresh download makes a book of what this crawl fetched and nothing older; the other
    // modes build on what the store holds.
    if (mode_ == DownloadMode::Fresh && fetchedNow_ == 0)
        return;
    writeFile();
}

void StoredBookPipeline::writeFile() {
    NovelFileOutcome outcome;
    try {
        QByteArray header;
        if (txtHeader && spider_) {
            header = headerBytes(spider_->novel_name, store_.details(book_));
            if (conversion && !conversion->isNone())
                header = QByteArray::fromStdString(
                    conversion->convert(std::string_view(header.constData(), header.size())));
        }
        outcome = writeNovelFile(store_, book_, path_, conversion, cancelled, header, range_);
    } catch (const store::StoreError& error) {
        storeFailed(error);
        return;
    }
    missing_ = std::move(outcome.missing);
    missingReasons_ = std::move(outcome.missingReasons);
    wrote_ = outcome.wrote;
}

NovelFileOutcome writeNovelFile(store::BookStore& store, qint64 book, const QString& path,
                                const ScriptConverter* conversion,
                                const std::atomic<bool>* cancelled, const QByteArray& header,
                                const ChapterRange& range) {
    if (conversion && conversion->isNone())
        conversion = nullptr;
    NovelFileOutcome outcome;
    AtomicFileWriter file(path);
    bool written = file.open();
    if (written && !header.isEmpty())
        written = file.write(header);
    bool anyChapter = false;
    bool anyText = false;
    // The chapters go from the store's bytes to the file's without being decoded: only until
    // one with text is found is a text read as such.
    QByteArray bytes;
    std::string title;
    std::string text;
    store.forEachFetchedUtf8(book, [&](const store::StoredChapterUtf8& chapter) {
        // A cancel while a long book is written leaves the older file as it was.
        if (cancelled && *cancelled)
            written = false;
        if (!written || !range.contains(chapter.num))
            return;
        anyChapter = true;
        anyText = anyText ||
                  !QString::fromUtf8(chapter.text.data(), static_cast<int>(chapter.text.size()))
                       .trimmed()
                       .isEmpty();
        bytes.resize(0);
        if (conversion) {
            if (chapter.title)
                title = conversion->convert(*chapter.title);
            text = conversion->convert(chapter.text);
            appendChapterBytes(
                bytes, chapter.title ? std::optional<std::string_view>(title) : std::nullopt, text);
        } else {
            appendChapterBytes(bytes, chapter.title, chapter.text);
        }
        written = file.write(bytes);
    });
    for (const store::ChapterEntry& chapter : store.chapters(book))
        if (chapter.state != store::ChapterState::Fetched && range.contains(chapter.num)) {
            outcome.missing << chapter.title.value_or(chapter.url);
            outcome.missingReasons << chapter.reason;
        }
    if (!anyChapter || (cancelled && *cancelled))
        return outcome;  // no book: an older file of the same name stays as it is
    // Pages that all came out without text (a charset that did not fit, say) make no book, and
    // must not take the place of one that is already there.
    if (written && !anyText)
        throw std::runtime_error(QStringLiteral("every chapter came out empty; %1 is not written")
                                     .arg(path)
                                     .toStdString());
    if (!written || !file.commit())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(path, file.problem()).toStdString());
    outcome.wrote = true;
    return outcome;
}

QString exportNovelFile(const QString& name, const QString& site, const QString& indexUrl,
                        QString* error, const ExportOptions& options) {
    // Opening a store makes one where there is none; a book that never was has nothing to give.
    if (!QFileInfo::exists(options.storePath)) {
        *error = QStringLiteral("书库中没有这本书的章节");
        return QString();
    }
    const QString url = cleanHref(indexUrl);
    try {
        const ScriptConverter conversion(options.conversion);
        store::BookStore store(options.storePath);
        const std::optional<qint64> book = store.findBook(site, url);
        if (!book) {
            *error = QStringLiteral("书库中没有这本书的章节");
            return QString();
        }
        const QString path = options.path.isEmpty()
                                 ? novel_file_path(name, site, url, options.booksFolder)
                                 : options.path;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!writeNovelFile(store, *book, path, &conversion, nullptr, {}, options.range).wrote) {
            *error = options.range.all()
                         ? QStringLiteral("书库中没有这本书的章节")
                         : QStringLiteral("书库中没有第 %1 章的内容").arg(options.range.text());
            return QString();
        }
        return path;
    } catch (const ScriptConversionError& e) {
        *error = e.message();
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace tomeloom
