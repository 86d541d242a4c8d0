#include "crawler/stored_book.h"

#include <map>
#include <stdexcept>

#include "crawler/novel_file.h"
#include "crawler/novel_spider.h"
#include "crawler/tomeloomcrawl_item.h"

namespace tomeloom {
namespace {

using Clock = std::chrono::steady_clock;

// Progress goes out about four times a second while chapters come, whatever their pace.
constexpr std::chrono::milliseconds kReportInterval{250};

}  // namespace

StoredBookPipeline::StoredBookPipeline(store::BookStore& store, qint64 book, DownloadMode mode)
    : store_(store), book_(book), mode_(mode), lastReport_(Clock::now()) {}

void StoredBookPipeline::prepare(NovelSpider& spider) {
    path_ = novel_file_path(spider.novel_name, spider.source, spider.url);
    spider_ = &spider;
    spider.chooseChapters = [this](const std::vector<store::ChapterLink>& links) {
        return choose(links);
    };
    spider.chapterFailed = [this](int num, const QString& reason) { chapterFailed(num, reason); };
}

std::set<int> StoredBookPipeline::choose(const std::vector<store::ChapterLink>& links) {
    std::set<int> wanted;
    if (storeError_)
        return wanted;
    try {
        store_.setIndex(book_, links,
                        mode_ == DownloadMode::Fresh ? store::BookStore::Index::Replace
                                                     : store::BookStore::Index::Merge);
        indexRead_ = true;
        progress_ = BookProgress{0, static_cast<int>(links.size()), 0};
        std::map<int, QString> addresses;
        for (const store::ChapterEntry& chapter : store_.chapters(book_)) {
            addresses[chapter.num] = chapter.url;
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
    store_.chapterFailed(book_, num, reason);
    ++uncommitted_.failed;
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
    if (storeError_ || (cancelled && *cancelled))
        return;
    // A fresh download makes a book of what this crawl fetched and nothing older; the other
    // modes build on what the store holds.
    if (mode_ == DownloadMode::Fresh && fetchedNow_ == 0)
        return;
    writeFile();
}

void StoredBookPipeline::writeFile() {
    NovelFileWriter file(path_);
    bool written = file.open();
    bool anyChapter = false;
    bool anyText = false;
    try {
        // The chapters go from the store's bytes to the file's without being decoded: only
        // until one with text is found is a text read as such.
        QByteArray bytes;
        store_.forEachFetchedUtf8(book_, [&](const store::StoredChapterUtf8& chapter) {
            // A cancel while a long book is written leaves the older file as it was.
            if (cancelled && *cancelled)
                written = false;
            if (!written)
                return;
            anyChapter = true;
            anyText = anyText ||
                      !QString::fromUtf8(chapter.text.data(), static_cast<int>(chapter.text.size()))
                           .trimmed()
                           .isEmpty();
            bytes.resize(0);
            appendChapterBytes(bytes, chapter.title, chapter.text);
            written = file.write(bytes);
        });
        for (const store::ChapterEntry& chapter : store_.chapters(book_))
            if (chapter.state != store::ChapterState::Fetched) {
                missing_ << chapter.title.value_or(chapter.url);
                missingReasons_ << chapter.reason;
            }
    } catch (const store::StoreError& error) {
        storeFailed(error);
        return;
    }
    if (!anyChapter || (cancelled && *cancelled))
        return;  // no book: an older file of the same name stays as it is
    // Pages that all came out without text (a charset that did not fit, say) make no book, and
    // must not take the place of one that is already there.
    if (written && !anyText)
        throw std::runtime_error(QStringLiteral("every chapter came out empty; %1 is not written")
                                     .arg(path_)
                                     .toStdString());
    if (!written || !file.commit())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(path_, file.problem()).toStdString());
    wrote_ = true;
}

}  // namespace tomeloom
