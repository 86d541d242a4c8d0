#pragma once
// The site check: for every site a search, the first hit's chapter index and its first chapter,
// told as one row per site. The command line prints the rows as a table; the window asks the
// dispatcher for a check job, which sends each row as the site is done and then one last word.
#include <QString>
#include <QStringList>
#include <vector>

#include "protocol/job_message.h"

namespace tomeloom {

struct SiteCheckRow {
    QString site;
    QString search;   // how many hits, or why the search failed
    QString index;    // how many chapters the first hit's index lists, or why not; "--": not read
    QString chapter;  // how many characters of text its first chapter has, or why none; "--"
    QString time;     // how long the site took
    bool passed = false;
};

// A keyword that every site of the catalogue lists; the check's keyword when none is given.
QString defaultCheckKeyword();

// "网站", "搜索", "目录", "章节", "用时".
QStringList siteCheckHeaders();
QStringList siteCheckCells(const SiteCheckRow& row);
// The rows as an aligned text table under its headers, one line each, and no line break at the
// end. Chinese characters count twice the width of Latin ones, as a terminal shows them.
QString siteCheckTable(const std::vector<SiteCheckRow>& rows);
// "全部 6 个网站通过检查" or "6 个网站中有 2 个未通过检查：A、B".
QString siteCheckSummary(const std::vector<SiteCheckRow>& rows);
// The check's rows as JSON, for scripts.
JobMessage siteCheckJson(const std::vector<SiteCheckRow>& rows);

inline constexpr const char* kTypeSiteCheck = "site_check";
inline constexpr const char* kTypeSiteCheckRow = "site_check_row";
inline constexpr const char* kTypeSiteCheckDone = "site_check_done";

// window -> download_quequ: {"type":"site_check","check_id":id,"keyword":keyword}
JobMessage makeSiteCheckRequest(const QString& checkId, const QString& keyword);
// job -> result_quequ: {"type":"site_check_row","check_id":id,"site":..,"search":..,
// "index":..,"chapter":..,"time":..,"passed":bool}
JobMessage makeSiteCheckRowMessage(const QString& checkId, const SiteCheckRow& row);
SiteCheckRow siteCheckRowOf(const JobMessage& message);
// job -> result_quequ, after the last row: {"type":"site_check_done","check_id":id,"passed":bool}
JobMessage makeSiteCheckDone(const QString& checkId, bool passed);

}  // namespace tomeloom
