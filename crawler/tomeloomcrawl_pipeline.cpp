#include "tomeloomcrawl_pipeline.h"

#include <QSaveFile>
#include <algorithm>
#include <stdexcept>

#include "novel_file.h"
#include "novel_spider.h"

namespace tomeloom {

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

    const QString path = novel_file_path(novelSpider->novel_name);
    std::sort(items.begin(), items.end(),
              [](const TomeloomcrawlItem& a, const TomeloomcrawlItem& b) { return a.num < b.num; });
    // Chapter by chapter, so the book is in memory once (as items) and not a second time as text.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    bool written = true;
    for (const TomeloomcrawlItem& item : items) {
        const QByteArray bytes = chapterBytes(item);
        if (file.write(bytes) != bytes.size()) {
            written = false;
            break;
        }
    }
    if (!written || !file.commit()) {
        const std::string reason = file.errorString().toStdString();
        file.cancelWriting();
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + reason);
    }
    wrote_ = true;
    path_ = path;
}

}  // namespace tomeloom
