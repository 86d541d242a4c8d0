#pragma once
// The chapter collector: keeps every chapter of the crawl and, when the crawl has ended, writes
// the novel file in chapter order. The file is written beside its final place and put there only
// when complete, so a failed write (a full disk, say) leaves an older book of the same name whole.
// A crawl that collected nothing writes nothing.
#include <QString>
#include <vector>

#include "engine/spider.h"
#include "tomeloomcrawl_item.h"

namespace tomeloom {

class TomeloomcrawlPipeline : public Pipeline {
public:
    Item processItem(Item item, Spider& spider) override;
    // Throws std::runtime_error when the file cannot be written; the old file is then untouched.
    void close(Spider& spider) override;

    // True once this collector has written the novel file.
    bool wroteFile() const { return wrote_; }
    const QString& filePath() const { return path_; }

    std::vector<TomeloomcrawlItem> items;

private:
    bool wrote_ = false;
    QString path_;
};

}  // namespace tomeloom
