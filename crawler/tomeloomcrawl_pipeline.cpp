#include "crawler/tomeloomcrawl_pipeline.h"

#include <algorithm>
#include <stdexcept>

#include "crawler/novel_file.h"
#include "crawler/novel_spider.h"

namespace tomeloom {
namespace {

QString novelFilePathOf(const NovelSpider& spider) {
    return novel_file_path(spider.novel_name, spider.source, spider.url);
}

std::runtime_error cannotWrite(const QString& path, const QString& reason) {
    return std::runtime_error(
        QStringLiteral("cannot write %1: %2").arg(path, reason).toStdString());
}

}  // namespace

void TomeloomcrawlPipeline::prepare(const NovelSpider& spider) {
    path_ = novelFilePathOf(spider);
    const QString problem = novelFileProblem(path_);
    if (!problem.isEmpty())
        throw cannotWrite(path_, problem);
}

Item TomeloomcrawlPipeline::processItem(Item item, Spider& spider) {
    (void)spider;
    items.push_back(std::any_cast<const TomeloomcrawlItem&>(item));
    return item;
}

void TomeloomcrawlPipeline::close(Spider& spider) {
    if (items.empty())
        return;
    const auto* novelSpider = dynamic_cast<const NovelSpider*>(&spider);
    if (!novelSpider)
        throw std::logic_error("the chapter collector serves the novel spider only");

    path_ = novelFilePathOf(*novelSpider);
    // Pages that all came out without text (a charset that did not fit, say) make no book, and
    // must not take the place of one that is already there.
    if (std::all_of(items.begin(), items.end(), [](const TomeloomcrawlItem& item) {
            return item.chapter_content.trimmed().isEmpty();
        }))
        throw std::runtime_error(QStringLiteral("every chapter came out empty; %1 is not written")
                                     .arg(path_)
                                     .toStdString());

    std::sort(items.begin(), items.end(),
              [](const TomeloomcrawlItem& a, const TomeloomcrawlItem& b) { return a.num < b.num; });
    // Chapter by chapter, so the book is in memory once (as items) and not a second time as text.
    AtomicFileWriter file(path_);
    bool written = file.open();
    for (auto item = items.begin(); written && item != items.end(); ++item)
        written = file.write(chapterBytes(*item));
    if (!written || !file.commit())
        throw cannotWrite(path_, file.problem());
    wrote_ = true;
}

}  // namespace tomeloom
