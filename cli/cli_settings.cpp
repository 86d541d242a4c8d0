/*
 * Turns the settings flags of a command line into overrides for one run, in two steps that must
 * keep their order. The first step only parses: it fills a SettingsFlags and leaves the
 * sub-command's own words in the argument list. The second puts the overrides in force, reads the
 * resulting settings back, and from those decides whether a proxy password has to be found. The
 * password itself never passes through SettingsFlags; it goes straight to setProxyPassword.
 */
#include "cli/cli_settings.h"

#include <QUrl>
#include <cstdio>
#include <optional>

#include "cli/command_line_options.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "protocol/job_message.h"

namespace tomeloom {
namespace {

// Both limits are inclusive and also fill the messages below, so a change here keeps check and
// text in step. 600000 ms is ten minutes.
constexpr int kMostAtOnce = 64;
constexpr int kLongestDelayMs = 600000;

// "none", "system", "http://host:port" or "socks5://host:port" (socks5h too).
bool proxyOf(const QString& text, ProxySettings* proxy) {
    const QString word = text.trimmed();
    // The match is case-sensitive: "System" falls through to the URL check and is refused there
    // for having no host.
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
    // Reached only with a known scheme, so a refused text leaves *proxy as it was.
    proxy->host = url.host();
    proxy->port = url.port();
    return true;
}

// toInt fails on empty text, on other characters and on overflow, so `ok` covers all three. With
// `most` at 64, "0" and "64" pass while "-1" and "65" fail, and *number is written only on
// success.
bool numberOf(const QString& text, int most, int* number) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 0 || n > most)
        return false;
    *number = n;
    return true;
}

}  // namespace

// On failure `args` is left unchanged, but `flags` may already hold values read before the fault,
// so the caller must not apply them.
bool takeSettingsFlags(std::vector<QString>& args, SettingsFlags* flags, QString* problem) {
    SettingsOverrides& o = flags->overrides;
    const auto needs = [](const QString& flag, const QString& what) {
        return QStringLiteral("%1 后面需要%2").arg(flag, what);
    };
    const QString proxyWords =
        QStringLiteral("none、system、http://主机:端口 或 socks5://主机:端口");
    const QString concurrencyRange =
        QStringLiteral("--concurrency 需要 0 到 %1 的整数（0：网站默认）").arg(kMostAtOnce);
    const QString delayRange =
        QStringLiteral("--delay-ms 需要 0 到 %1 的整数（毫秒）").arg(kLongestDelayMs);
    cli::CommandLineOptions options;
    // The sub-command parses what is left later, so words unknown here have to be handed back
    // instead of being reported as faults.
    options.keepOthers();
    // Both flags of a pair write the same field, so the one handled last decides; with neither
    // given the field is not touched.
    options.flag(QStringLiteral("--txt-header"), [&o] { o.txtHeader = true; });
    options.flag(QStringLiteral("--no-txt-header"), [&o] { o.txtHeader = false; });
    // runCommandLine takes one "--epub" out of an export's arguments before this parser runs and
    // puts it back afterwards, since there it names the file format and must not switch this
    // setting on.
    options.flag(QStringLiteral("--epub"), [&o] { o.alsoEpub = true; });
    options.flag(QStringLiteral("--no-epub"), [&o] { o.alsoEpub = false; });
    options.flag(QStringLiteral("--both-scripts"), [&o] { o.searchBothScripts = true; });
    options.flag(QStringLiteral("--one-script"), [&o] { o.searchBothScripts = false; });
    options.flag(QStringLiteral("--proxy-password-stdin"),
                 [flags] { flags->passwordFromStandardInput = true; });
    // One text serves both a missing value and a blank one, which is why the handler keeps a copy.
    const QString noFolder = needs(QStringLiteral("--books-folder"), QStringLiteral("文件夹"));
    options.value(QStringLiteral("--books-folder"), noFolder, [&o, noFolder](const QString& v) {
        if (v.trimmed().isEmpty())
            return noFolder;
        o.booksFolder = v.trimmed();
        return QString();
    });
    options.value(QStringLiteral("--proxy"), needs(QStringLiteral("--proxy"), proxyWords),
                  [&o](const QString& v) {
                      // Parsed into a local first, so that a refused proxy sets no override.
                      ProxySettings chosen;
                      if (!proxyOf(v, &chosen))
                          return QStringLiteral(
                                     "无效的代理：%1（可用：none、system、http://主机:端口、"
                                     "socks5://主机:端口；登录名用 --proxy-user）")
                              .arg(v);
                      o.proxy = chosen;
                      return QString();
                  });
    options.value(QStringLiteral("--proxy-user"),
                  needs(QStringLiteral("--proxy-user"), QStringLiteral("用户名")),
                  [&o](const QString& v) {
                      // Taken exactly as typed, without the trimming the folder gets.
                      o.proxyUser = v;
                      return QString();
                  });
    options.value(QStringLiteral("--concurrency"), concurrencyRange,
                  [&o, concurrencyRange](const QString& v) {
                      int n = 0;
                      if (!numberOf(v, kMostAtOnce, &n))
                          return concurrencyRange;
                      o.paceConcurrency = n;
                      return QString();
                  });
    options.value(QStringLiteral("--delay-ms"), delayRange, [&o, delayRange](const QString& v) {
        int n = 0;
        if (!numberOf(v, kLongestDelayMs, &n))
            return delayRange;
        o.paceDelayMs = n;
        return QString();
    });
    cli::ParsedArguments parsed = options.parse(args);
    if (!parsed.problem.isEmpty()) {
        *problem = parsed.problem;
        return false;
    }
    args = std::move(parsed.words);
    return true;
}

// The overrides go in before the settings are read back, so the login test sees file and flags
// together: a proxy from settings.ini with only --proxy-user on the command line counts as a
// login.
bool applySettingsFlags(const SettingsFlags& flags, bool asksNetwork, QString* problem) {
    overrideSettingsForThisRun(flags.overrides);
    const UserSettings settings = settingsInForce();
    const bool login =
        (settings.proxy.kind == ProxyKind::Http || settings.proxy.kind == ProxyKind::Socks5) &&
        !settings.proxy.user.isEmpty();
    // Comes before the login test, so with this flag a line is read and set even when no login is
    // in force or the command makes no request.
    if (flags.passwordFromStandardInput) {
        std::string line;
        if (!platform::readInputLine(line)) {
            *problem = QStringLiteral("--proxy-password-stdin：标准输入中没有密码");
            return false;
        }
        // Input with CRLF line ends can leave a '\r' here, which would otherwise become part of
        // the password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        setProxyPassword(fromUtf8(line));
        return true;
    }
    if (!login || !asksNetwork)
        return true;
    const QByteArray variable = qgetenv("TOMELOOM_PROXY_PASSWORD");
    // isNull is true only for an unset variable; one set to nothing counts as an empty password
    // and prevents the prompt.
    if (!variable.isNull()) {
        setProxyPassword(QString::fromUtf8(variable));
        return true;
    }
    // Prompts only when standard input is a terminal; in a script or pipe there is nobody to
    // answer.
    if (platform::standardInputIsTerminal()) {
        const auto typed = platform::readSecretLine(
            toUtf8(QStringLiteral("代理 %1 的密码：").arg(settings.proxy.user)));
        // No value ends the run with a failure before the sub-command starts, where an empty but
        // present value would be set as the password.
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

// Ends with a line break because runCommandLine prints it last, after the command's own usage, and
// adds none itself.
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
        "  --epub / --no-epub           下载完成后是否同时导出 EPUB\n"
        "  --both-scripts / --one-script  搜索时是否也按另一种字体（简/繁）搜索书名\n");
}

}  // namespace tomeloom
