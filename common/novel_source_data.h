#pragma once
// The site rule catalogue: everything that differs from one novel site to the next. A site is one
// row in each table, keyed by its display name; no other code names a site.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tomeloom {

// `isPaging`: empty, or the expression of the last-page link and the expression of its number.
struct PagingRule {
    QString page_xpath;
    QString code_reg;
    bool empty() const { return page_xpath.isEmpty() && code_reg.isEmpty(); }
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
            if (row.first == key) return &row.second;
        return nullptr;
    }
    QStringList keys() const {
        QStringList out;
        for (const auto& row : rows_) out << row.first;
        return out;
    }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    // Tests point a copy of a row at a local server.
    Rule* findMutable(const QString& key) {
        for (auto& row : rows_)
            if (row.first == key) return &row.second;
        return nullptr;
    }

private:
    std::vector<Row> rows_;
};

using SearchRuleTable = SiteTable<SearchRule>;
using ChapterRuleTable = SiteTable<ChapterRule>;

// The built-in tables.
const SearchRuleTable& novel_source();
const ChapterRuleTable& crawl_source();

}  // namespace tomeloom
