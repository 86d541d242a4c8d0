/*
 * Presents the rows of a site check as a table, a summary line or JSON, and builds the messages
 * that carry a check between processes. The table and the messages start from the same
 * SiteCheckRow, and siteCheckRowOf rebuilds one from a received message. The check id is not part
 * of the row, so a receiver has to read it from the message itself.
 */
#include "protocol/site_check.h"

#include <algorithm>

#include "common/display_width.h"
#include "protocol/control_messages.h"

namespace tomeloom {
QString defaultCheckKeyword() {
    return QStringLiteral("斗破苍穹");
}

QStringList siteCheckHeaders() {
    return {QStringLiteral("网站"), QStringLiteral("搜索"), QStringLiteral("目录"),
            QStringLiteral("章节"), QStringLiteral("用时")};
}

// The cells stand in the order of siteCheckHeaders() and must match it in number, because
// siteCheckTable sizes its column widths by the headers.
QStringList siteCheckCells(const SiteCheckRow& row) {
    return {row.site, row.search, row.index, row.chapter, row.time};
}

QString siteCheckTable(const std::vector<SiteCheckRow>& rows) {
    std::vector<QStringList> lines{siteCheckHeaders()};
    for (const SiteCheckRow& row : rows)
        lines.push_back(siteCheckCells(row));
    // Each column is as wide as its widest cell, headers included, measured in terminal columns
    // and not in characters.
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
    // The names go in last, so a percent sign in one of them is not taken for a placeholder.
    return QStringLiteral("%1 个网站中有 %2 个未通过检查：%3")
        .arg(rows.size())
        .arg(failed.size())
        .arg(failed.join(QStringLiteral("、")));
}

JobMessage siteCheckJson(const std::vector<SiteCheckRow>& rows) {
    JobMessage out = JobMessage::array();
    for (const SiteCheckRow& row : rows)
        out.push_back(protocol::siteCheckRowJson(row));
    return out;
}

JobMessage makeSiteCheckRequest(const QString& checkId, const QString& keyword) {
    return protocol::SiteCheckRequest{checkId, keyword, {}}.toJson();
}

JobMessage makeSiteCheckRowMessage(const QString& checkId, const SiteCheckRow& row) {
    return protocol::SiteCheckRowMessage{checkId, row, {}}.toJson();
}

SiteCheckRow siteCheckRowOf(const JobMessage& message) {
    // A row is shown with what it has: a member it lacks is an empty cell, not a lost row.
    protocol::MemberReader in(message);
    SiteCheckRow row;
    row.site = in.text("site").value_or(QString());
    row.search = in.text("search").value_or(QString());
    row.index = in.text("index").value_or(QString());
    row.chapter = in.text("chapter").value_or(QString());
    row.time = in.text("time").value_or(QString());
    // A row without a readable "passed" counts as not passed.
    row.passed = in.boolean("passed").value_or(false);
    return row;
}

JobMessage makeSiteCheckDone(const QString& checkId, bool passed) {
    return protocol::SiteCheckDone{checkId, passed, {}}.toJson();
}

}  // namespace tomeloom
