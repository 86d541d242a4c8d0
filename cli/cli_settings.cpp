#include "cli/cli_settings.h"

#include <QUrl>
#include <cstdio>
#include <optional>

#include "crawler/novel_file.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "protocol/job_message.h"

namespace tomeloom {
namespace {

constexpr int kMostAtOnce = 64;
constexpr int kLongestDelayMs = 600000;

// `--flag VALUE` or `--flag=VALUE` at args[i]: the value, or an empty optional with *missing set
// when the flag stands last.
std::optional<QString> valueOf(const std::vector<QString>& args, std::size_t& i,
                               const QString& flag, bool* matched, bool* missing) {
    const QString& arg = args[i];
    *matched = false;
    *missing = false;
    if (arg == flag) {
        *matched = true;
        if (i + 1 >= args.size()) {
            *missing = true;
            return std::nullopt;
        }
        return args[++i];
    }
    if (arg.startsWith(flag + QLatin1Char('='))) {
        *matched = true;
        return arg.mid(flag.size() + 1);
    }
    return std::nullopt;
}

// "none", "system", "http://host:port" or "socks5://host:port" (socks5h too).
bool proxyOf(const QString& text, ProxySettings* proxy) {
    const QString word = text.trimmed();
    if (word == QLatin1String("none") || word == QLatin1String("system")) {
        proxyKindFromName(word, &proxy->kind);
        return true;
    }
    const QUrl url(word, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || !url.userInfo().isEmpty() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery())
        return false;
    if (scheme == QLatin1String("http"))
        proxy->kind = ProxyKind::Http;
    else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        proxy->kind = ProxyKind::Socks5;
    else
        return false;
    proxy->host = url.host();
    proxy->port = url.port();
    return true;
}

bool numberOf(const QString& text, int most, int* number) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 0 || n > most)
        return false;
    *number = n;
    return true;
}

}  // namespace

bool takeSettingsFlags(std::vector<QString>& args, SettingsFlags* flags, QString* problem) {
    std::vector<QString> kept;
    SettingsOverrides& o = flags->overrides;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        bool matched = false, missing = false;
        const auto needs = [&](const QString& flag, const QString& what) {
            *problem = QStringLiteral("%1 后面需要%2").arg(flag, what);
            return false;
        };
        if (arg == QLatin1String("--txt-header")) {
            o.txtHeader = true;
        } else if (arg == QLatin1String("--no-txt-header")) {
            o.txtHeader = false;
        } else if (arg == QLatin1String("--epub")) {
            o.alsoEpub = true;
        } else if (arg == QLatin1String("--no-epub")) {
            o.alsoEpub = false;
        } else if (arg == QLatin1String("--proxy-password-stdin")) {
            flags->passwordFromStandardInput = true;
        } else if (auto folder =
                       valueOf(args, i, QStringLiteral("--books-folder"), &matched, &missing);
                   matched) {
            if (missing || folder->trimmed().isEmpty())
                return needs(QStringLiteral("--books-folder"), QStringLiteral("文件夹"));
            o.booksFolder = folder->trimmed();
        } else if (auto proxy = valueOf(args, i, QStringLiteral("--proxy"), &matched, &missing);
                   matched) {
            if (missing)
                return needs(
                    QStringLiteral("--proxy"),
                    QStringLiteral("none、system、http://主机:端口 或 socks5://主机:端口"));
            ProxySettings chosen;
            if (!proxyOf(*proxy, &chosen)) {
                *problem = QStringLiteral(
                               "无效的代理：%1（可用：none、system、http://主机:端口、"
                               "socks5://主机:端口；登录名用 --proxy-user）")
                               .arg(*proxy);
                return false;
            }
            o.proxy = chosen;
        } else if (auto user = valueOf(args, i, QStringLiteral("--proxy-user"), &matched, &missing);
                   matched) {
            if (missing)
                return needs(QStringLiteral("--proxy-user"), QStringLiteral("用户名"));
            o.proxyUser = *user;
        } else if (auto count =
                       valueOf(args, i, QStringLiteral("--concurrency"), &matched, &missing);
                   matched) {
            int n = 0;
            if (missing || !numberOf(*count, kMostAtOnce, &n)) {
                *problem = QStringLiteral("--concurrency 需要 0 到 %1 的整数（0：网站默认）")
                               .arg(kMostAtOnce);
                return false;
            }
            o.paceConcurrency = n;
        } else if (auto delay = valueOf(args, i, QStringLiteral("--delay-ms"), &matched, &missing);
                   matched) {
            int n = 0;
            if (missing || !numberOf(*delay, kLongestDelayMs, &n)) {
                *problem =
                    QStringLiteral("--delay-ms 需要 0 到 %1 的整数（毫秒）").arg(kLongestDelayMs);
                return false;
            }
            o.paceDelayMs = n;
        } else {
            kept.push_back(arg);
        }
    }
    args = std::move(kept);
    return true;
}

bool applySettingsFlags(const SettingsFlags& flags, bool asksNetwork, QString* problem) {
    overrideSettingsForThisRun(flags.overrides);
    const UserSettings settings = settingsInForce();
    const bool login =
        (settings.proxy.kind == ProxyKind::Http || settings.proxy.kind == ProxyKind::Socks5) &&
        !settings.proxy.user.isEmpty();
    if (flags.passwordFromStandardInput) {
        std::string line;
        if (!platform::readInputLine(line)) {
            *problem = QStringLiteral("--proxy-password-stdin：标准输入中没有密码");
            return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        setProxyPassword(fromUtf8(line));
        return true;
    }
    if (!login || !asksNetwork)
        return true;
    const QByteArray variable = qgetenv("TOMELOOM_PROXY_PASSWORD");
    if (!variable.isNull()) {
        setProxyPassword(QString::fromUtf8(variable));
        return true;
    }
    if (platform::standardInputIsTerminal()) {
        const auto typed = platform::readSecretLine(
            toUtf8(QStringLiteral("代理 %1 的密码：").arg(settings.proxy.user)));
        if (!typed) {
            *problem = QStringLiteral("没有输入代理的密码");
            return false;
        }
        setProxyPassword(fromUtf8(*typed));
    }
    // Without a terminal and without a password the proxy is asked without one; it says no if
    // it wants one, and the log says what it answered.
    return true;
}

QString settingsFlagsUsage() {
    return QStringLiteral(
        "设置（settings.ini）的选项，各命令通用，只对这一次运行有效：\n"
        "  --books-folder <文件夹>      小说文件（TXT、EPUB）保存的文件夹，默认 novels\n"
        "  --proxy <代理>               none（不用代理）、system（系统代理）、\n"
        "                               http://主机:端口 或 socks5://主机:端口\n"
        "  --proxy-user <用户名>        代理的登录名；密码取自环境变量 TOMELOOM_PROXY_PASSWORD，\n"
        "                               或在终端里输入（不显示）\n"
        "  --proxy-password-stdin       从标准输入读一行作为代理的密码（用于脚本）\n"
        "  --concurrency <N>            同一网站同时请求数，0 为网站默认\n"
        "  --delay-ms <毫秒>            同一网站两次请求的最短间隔\n"
        "  --txt-header / --no-txt-header  TXT 开头是否写书名、作者、简介\n"
        "  --epub / --no-epub           下载完成后是否同时导出 EPUB\n");
}

int printSettingsInForce(const std::vector<QString>& args) {
    if (!args.empty()) {
        const QByteArray text =
            (QStringLiteral("settings 不需要参数：%1\n\n").arg(args.front()) + settingsFlagsUsage())
                .toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        return 64;
    }
    QStringList warnings;
    const UserSettings s = settingsInForce(&warnings);
    QStringList lines;
    lines << QStringLiteral("books_folder=%1").arg(booksFolderPath(s.booksFolder))
          << QStringLiteral("proxy=%1").arg(proxyKindName(s.proxy.kind));
    if (s.proxy.kind == ProxyKind::Http || s.proxy.kind == ProxyKind::Socks5)
        lines << QStringLiteral("proxy_host=%1").arg(s.proxy.host)
              << QStringLiteral("proxy_port=%1").arg(s.proxy.port)
              << QStringLiteral("proxy_user=%1").arg(s.proxy.user);
    lines << QStringLiteral("concurrency=%1").arg(s.paceConcurrency)
          << QStringLiteral("delay_ms=%1").arg(s.paceDelayMs)
          << QStringLiteral("conversion=%1").arg(s.conversion)
          << QStringLiteral("txt_header=%1").arg(QLatin1String(s.txtHeader ? "true" : "false"))
          << QStringLiteral("also_epub=%1").arg(QLatin1String(s.alsoEpub ? "true" : "false"))
          << QStringLiteral("update_every_minutes=%1").arg(s.updateEveryMinutes);
    QByteArray text;
    for (const QString& warning : warnings)
        text += (warning + QLatin1Char('\n')).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    const QByteArray body = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    std::fwrite(body.constData(), 1, static_cast<std::size_t>(body.size()), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace tomeloom
