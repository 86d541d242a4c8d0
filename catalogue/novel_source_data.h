#pragma once
// The site rule catalogue: everything that differs from one novel site to the next. A site is one
// row in each table, keyed by its display name; no other code names a site.
//
// The built-in rows are the default. A user may add sites or replace fields of built-in ones in
// "sources.json" in the working folder (see sources_file.h); novel_source() and crawl_source()
// give the catalogue with that file applied, read again whenever the file has changed, so a
// process that asks before each search or download always works with the file as it is now.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tomeloom {

// `isPaging`: empty, or the expression of the last-page link and the expression of its number.
struct PagingRule {
    QString page_xpath;
    QString code_reg;
    bool empty() const { return page_xpath.isEmpty() && code_reg.isEmpty(); }
    bool operator==(const PagingRule&) const = default;
};

// One row of `novel_source`: how to query a site and read its result pages.
struct SearchRule {
    QString re_method;
    QString html_coding;
    QString re_url;
    QString re_field;
    bool isByte = false;
    QString novel_list_name_xpath;
    QString novel_list_url_xpath;
    QString novel_author_xpath;
    QString novel_latestChapter_xpath;
    QString novel_updateTime_xpath;
    QString dispose_name;
    QString dispose_author;
    QString dispose_latestChapter;
    QString dispose_updateTime;
    QString dispose_url;
    QString base_url;
    QString other_str;
    PagingRule isPaging;
    bool operator==(const SearchRule&) const = default;
};

// One row of `crawl_source`: how to find a book's chapters and read one chapter page.
struct ChapterRule {
    QString s_domain;
    QString s_url_xpath;
    bool s_self_url = false;
    QString s_base_url;
    QString s_other_str;
    QString s_chapter_name_xpath;
    QString s_chapter_content_xpath;
    QStringList s_replace;
    // Words of the site's own "too many requests" page, besides the common ones the spider knows.
    QStringList s_throttle_markers;
    // The site's own pace, for a site that wants gentler crawling than the engine's: how many
    // requests may be out at once to one of its hosts (the most a host climbs back to after a
    // refusal), and the least gap between two requests to one host. Unset: the engine's own.
    std::optional<int> s_concurrency;
    std::optional<int> s_delay_ms;
    // Where the index page holds the book's details, for a site that writes no og: meta tags.
    QString s_author_xpath;
    QString s_category_xpath;
    QString s_status_xpath;
    QString s_description_xpath;
    QString s_cover_xpath;
    bool operator==(const ChapterRule&) const = default;
};

// A table in its fixed order, looked up by site key.
template <class Rule>
class SiteTable {
public:
    using Row = std::pair<QString, Rule>;
    SiteTable() = default;
    SiteTable(std::vector<Row> rows) : rows_(std::move(rows)) {}

    const Rule* find(const QString& key) const {
        for (const auto& row : rows_)
            if (row.first == key)
                return &row.second;
        return nullptr;
    }
    QStringList keys() const {
        QStringList out;
        for (const auto& row : rows_)
            out << row.first;
        return out;
    }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    bool operator==(const SiteTable&) const = default;
    // Tests point a copy of a row at a local server.
    Rule* findMutable(const QString& key) {
        for (auto& row : rows_)
            if (row.first == key)
                return &row.second;
        return nullptr;
    }

private:
    std::vector<Row> rows_;
};

using SearchRuleTable = SiteTable<SearchRule>;
using ChapterRuleTable = SiteTable<ChapterRule>;

// The tables built into the program.
const SearchRuleTable& builtinNovelSource();
const ChapterRuleTable& builtinCrawlSource();

// The tables in force: the built-in ones with the working folder's "sources.json" applied. The
// file is looked at on every call and read again when its bytes have changed; a reference
// handed out stays valid for the life of the process. Safe from any thread.
const SearchRuleTable& novel_source();
const ChapterRuleTable& crawl_source();
// What was wrong with that file, one text per skipped row (or one for a file that could not be
// used at all), for the box at start; empty when the file is absent or sound.
QStringList sourcesProblems();

}  // namespace tomeloom
