#pragma once
// The chapter collector: keeps every chapter of the crawl and, when the crawl has ended, writes
// the novel file in chapter order. The file is written beside its final place and put there only
// when complete, so a failed write (a full disk, say) leaves an older book of the same name whole.
// A crawl that collected nothing, or only empty chapters, writes nothing.
#include <QString>
#include <vector>

#include "crawler/tomeloomcrawl_item.h"
#include "engine/spider.h"

namespace tomeloom {

class NovelSpider;

class TomeloomcrawlPipeline : public Pipeline {
public:
    // Names the novel file of the spider's book and makes sure that it can be written, before a
    // page is fetched; throws std::runtime_error with the reason when it cannot.
    void prepare(const NovelSpider& spider);

    Item processItem(Item item, Spider& spider) override;
    // Throws std::runtime_error when the file cannot be written or every chapter came out
    // empty; the old file is then untouched.
    void close(Spider& spider) override;

    // True once this collector has written the novel file.
    bool wroteFile() const { return wrote_; }
    // The novel file of this crawl, once prepared or written.
    const QString& filePath() const { return path_; }

    std::vector<TomeloomcrawlItem> items;

private:
    bool wrote_ = false;
    QString path_;
};

}  // namespace tomeloom
