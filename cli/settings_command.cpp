/*
 * Prints the settings this run works with, one key=value a line. settingsInForce gives the values
 * and fills a list of warnings; the values go to standard output and the warnings through err, so
 * a script reading the output gets only settings. Nothing is changed or saved here.
 */
#include "cli/settings_command.h"

#include <QStringList>

#include "cli/cli_settings.h"
#include "cli/command_support.h"
#include "crawler/novel_file.h"
#include "store/settings_in_force.h"

namespace tomeloom::cli {

const char* const kSettingsUsage =
    "用法：tomeloom settings [设置的选项]\n"
    "\n"
    "显示这次运行生效的设置：settings.ini 中的设置，加上命令行选项的改动；不显示代理密码。\n";

int settingsCommand(const std::vector<QString>& args) {
    // Any argument left at this point is an error; the answer shows the settings' flags, which are
    // what may be written with this command.
    if (!args.empty()) {
        err(QStringLiteral("settings 不需要参数：%1\n\n").arg(args.front()) + settingsFlagsUsage());
        return kStatusUsage;
    }
    QStringList warnings;
    const UserSettings s = settingsInForce(&warnings);
    QStringList lines;
    lines << QStringLiteral("books_folder=%1").arg(booksFolderPath(s.booksFolder))
          << QStringLiteral("proxy=%1").arg(proxyKindName(s.proxy.kind));
    // Host, port and user are printed for these two kinds only; for another kind the lines are
    // absent, not empty. The password is left out in every case, and a new proxy line must keep to
    // that.
    if (s.proxy.kind == ProxyKind::Http || s.proxy.kind == ProxyKind::Socks5)
        lines << QStringLiteral("proxy_host=%1").arg(s.proxy.host)
              << QStringLiteral("proxy_port=%1").arg(s.proxy.port)
              << QStringLiteral("proxy_user=%1").arg(s.proxy.user);
    lines << QStringLiteral("concurrency=%1").arg(s.paceConcurrency)
          << QStringLiteral("delay_ms=%1").arg(s.paceDelayMs)
          << QStringLiteral("conversion=%1").arg(s.conversion)
          << QStringLiteral("txt_header=%1").arg(QLatin1String(s.txtHeader ? "true" : "false"))
          << QStringLiteral("also_epub=%1").arg(QLatin1String(s.alsoEpub ? "true" : "false"))
          << QStringLiteral("update_every_minutes=%1").arg(s.updateEveryMinutes)
          << QStringLiteral("search_both_scripts=%1")
                 .arg(QLatin1String(s.searchBothScripts ? "true" : "false"));
    QString warned;
    // Each warning gets its own line end; without warnings err receives an empty text.
    for (const QString& warning : warnings)
        warned += warning + QLatin1Char('\n');
    err(warned);
    out(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return kStatusDone;
}

}  // namespace tomeloom::cli
