/*
 * Prints the usage or the version, and turns a mistyped sub-command into a usage error with a
 * suggestion. One usage text serves both the help and the error. unknownCommand asks
 * nearestCommand for a candidate, which measures the word against each known name by edit
 * distance. Nothing here keeps state, so the calls need no order.
 */
#include "cli/help_command.h"

#include <algorithm>
#include <vector>

#include "cli/command_support.h"

namespace tomeloom::cli {

const char* const kUsage =
    "用法：tomeloom <命令> [参数]\n"
    "\n"
    "不带命令启动时打开窗口。命令在终端里运行，不需要窗口：\n"
    "  search <网站|all> <书名> [--json]         在一个网站（或全部网站）搜索小说\n"
    "  download <网站> <目录页地址> --name <书名> [--chapters 范围] [--epub] [--convert <转换>]\n"
    "                                             下载整本小说（或其中的章节）到 "
    "novels/<书名>.txt\n"
    "  update <书名> [--convert <转换>] | --all [--json]\n"
    "                                             只下载这本书（或全部已完成的书）新增的章节\n"
    "  export <书名> [--epub] [--chapters 范围] [--convert <转换>]\n"
    "                                             从书库导出 TXT 或 EPUB\n"
    "  list [--json]                              列出下载记录和书库中的章节数\n"
    "  --check-sites [书名] [--json]              检查每个网站是否还能搜索和下载\n"
    "  --export-sources                           输出内置的网站规则（sources.json 的格式）\n"
    "  settings                                   显示生效的设置（settings.ini 加上选项）\n"
    "  --version                                  显示版本\n"
    "\n"
    "每个命令的说明：tomeloom <命令> --help\n";

int helpCommand() {
    out(QString::fromUtf8(kUsage));
    return kStatusDone;
}

int versionCommand() {
    // TOMELOOM_VERSION has to be a string literal: it is joined to its neighbours at compile time.
    out(QStringLiteral("tomeloom " TOMELOOM_VERSION "\n"));
    return kStatusDone;
}

QString nearestCommand(const QString& word, const QStringList& names) {
    const auto distance = [](const QString& a, const QString& b) {
        const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
        // d[i][j] is the cost of turning the first i letters of a into the first j of b; row and
        // column 0 stand for the empty prefix, hence the extra one in each size.
        std::vector<std::vector<int>> d(static_cast<std::size_t>(n + 1),
                                        std::vector<int>(static_cast<std::size_t>(m + 1)));
        const auto at = [&d](int i, int j) -> int& {
            return d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        };
        for (int i = 0; i <= n; ++i)
            at(i, 0) = i;
        for (int j = 0; j <= m; ++j)
            at(0, j) = j;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= m; ++j) {
                at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                     at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
                // Two swapped neighbours cost one edit, not two: "serach" against "search" reaches
                // (4,4) from (2,2) with 0 + 1, so the whole distance is 1.
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        return at(n, m);
    };
    QString best;
    int bestDistance = 3;  // more than two edits away is another word, not a slip
    for (const QString& name : names) {
        const int d = distance(word.toLower(), name);
        // Strictly less, so of two names equally near the earlier in `names` wins. Only `word` is
        // lowered, so the names are expected in lower case.
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

int unknownCommand(const QString& word, const QStringList& commands) {
    QString problem = QStringLiteral("未知的命令：%1").arg(word);
    const QString meant = nearestCommand(word, commands);
    if (!meant.isEmpty())
        problem += QStringLiteral("（是否想输入 %1？）").arg(meant);
    return usageError(problem, kUsage);
}

}  // namespace tomeloom::cli
