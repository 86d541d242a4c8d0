#include "protocol/site_check.h"

#include <algorithm>

#include "common/display_width.h"

namespace tomeloom {
namespace {

bool boolField(const JobMessage& message, const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

QString defaultCheckKeyword() {
    return QStringLiteral("斗破苍穹");
}

QStringList siteCheckHeaders() {
    return {QStringLiteral("网站"), QStringLiteral("搜索"), QStringLiteral("目录"),
            QStringLiteral("章节"), QStringLiteral("用时")};
}

QStringList siteCheckCells(const SiteCheckRow& row) {
    return {row.site, row.search, row.index, row.chapter, row.time};
}

QString siteCheckTable(const std::vector<SiteCheckRow>& rows) {
    std::vector<QStringList> lines{siteCheckHeaders()};
    for (const SiteCheckRow& row : rows)
        lines.push_back(siteCheckCells(row));
    std::vector<int> widths(static_cast<std::size_t>(siteCheckHeaders().size()), 0);
    for (const QStringList& line : lines)
        for (int i = 0; i < line.size(); ++i)
            widths[static_cast<std::size_t>(i)] =
                std::max(widths[static_cast<std::size_t>(i)], displayWidth(line[i]));
    QStringList out;
    for (const QStringList& line : lines) {
        QString text;
        for (int i = 0; i < line.size(); ++i) {
            text += line[i];
            // The last column needs no padding after it.
            if (i + 1 < line.size())
                text += QString(widths[static_cast<std::size_t>(i)] - displayWidth(line[i]) + 2,
                                QLatin1Char(' '));
        }
        out << text;
    }
    return out.join(QLatin1Char('\n'));
}

QString siteCheckSummary(const std::vector<SiteCheckRow>& rows) {
    QStringList failed;
    for (const SiteCheckRow& row : rows)
        if (!row.passed)
            failed << row.site;
    if (failed.isEmpty())
        return QStringLiteral("全部 %1 个网站通过检查").arg(rows.size());
    return QStringLiteral("%1 个网站中有 %2 个未通过检查：%3")
        .arg(rows.size())
        .arg(failed.size())
        .arg(failed.join(QStringLiteral("、")));
}

JobMessage siteCheckJson(const std::vector<SiteCheckRow>& rows) {
    JobMessage out = JobMessage::array();
    for (const SiteCheckRow& row : rows) {
        JobMessage entry = makeSiteCheckRowMessage(QString(), row);
        entry.erase("type");
        entry.erase("check_id");
        out.push_back(std::move(entry));
    }
    return out;
}

JobMessage makeSiteCheckRequest(const QString& checkId, const QString& keyword) {
    JobMessage message = JobMessage::object();
    message["type"] = kTypeSiteCheck;
    message["check_id"] = toUtf8(checkId);
    message["keyword"] = toUtf8(keyword);
    return message;
}

JobMessage makeSiteCheckRowMessage(const QString& checkId, const SiteCheckRow& row) {
    JobMessage message = JobMessage::object();
    message["type"] = kTypeSiteCheckRow;
    message["check_id"] = toUtf8(checkId);
    message["site"] = toUtf8(row.site);
    message["search"] = toUtf8(row.search);
    message["index"] = toUtf8(row.index);
    message["chapter"] = toUtf8(row.chapter);
    message["time"] = toUtf8(row.time);
    message["passed"] = row.passed;
    return message;
}

SiteCheckRow siteCheckRowOf(const JobMessage& message) {
    SiteCheckRow row;
    row.site = textField(message, "site");
    row.search = textField(message, "search");
    row.index = textField(message, "index");
    row.chapter = textField(message, "chapter");
    row.time = textField(message, "time");
    row.passed = boolField(message, "passed");
    return row;
}

JobMessage makeSiteCheckDone(const QString& checkId, bool passed) {
    JobMessage message = JobMessage::object();
    message["type"] = kTypeSiteCheckDone;
    message["check_id"] = toUtf8(checkId);
    message["passed"] = passed;
    return message;
}

}  // namespace tomeloom
