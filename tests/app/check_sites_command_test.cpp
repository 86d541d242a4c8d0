// `tomeloom --check-sites` as a user types it: no window and no display, a table on standard
// output, and an exit status that says whether every site passed. Every request goes through a
// proxy that refuses, so no site answers whatever the machine's network.
#include <gtest/gtest.h>

#include "tests/app/process_kit.h"
// After httplib (in the kit), which starts Winsock on Windows.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "catalogue/novel_source_data.h"
#include "protocol/job_message.h"
#include "tests/testing/job_process.h"
#include "tests/testing/refusing_port.h"
#include "tests/testing/temp_dir.h"

namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

struct CommandRun {
    int status = -1;
    QString out;
    QString err;
};

class CheckSitesCommand : public ::testing::Test {
protected:
    CheckSitesCommand() : proxy_(QStringLiteral("http://127.0.0.1:%1").arg(refusing_.port())) {}

    CommandRun run(const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment env = testing_support::environmentWithoutDisplay();
        for (const char* name : {"no_proxy", "NO_PROXY"})
            env.remove(QString::fromLatin1(name));
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env.insert(QString::fromLatin1(name), proxy_);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TOMELOOM_EXE), QStringList{u("--check-sites")} + arguments);
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(process.waitForFinished(120000));
        CommandRun result;
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Windows' C runtime ends the lines of a text stream with CR LF.
        const QString lf = QStringLiteral("\n");
        result.out =
            QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), lf);
        result.err =
            QString::fromUtf8(process.readAllStandardError()).replace(QStringLiteral("\r\n"), lf);
        return result;
    }

    testing_support::TempCurrentDir dir_;
    // Bound and never listening: a connection to it is refused at once.
    testing_support::RefusingPort refusing_;
    QString proxy_;
    const QStringList sites_ = tomeloom::novel_source().keys();
};

TEST_F(CheckSitesCommand, PrintsOneRowPerSiteAndFailsWhenASiteCannotBeReached) {
    const CommandRun table = run({u("斗破苍穹")});
    EXPECT_EQ(table.status, 1) << table.err.toStdString();
    QStringList lines = table.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), sites_.size() + 2) << table.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u("网站"))) << lines[0].toStdString();
    for (int i = 0; i < sites_.size(); ++i) {
        SCOPED_TRACE(lines[i + 1].toStdString());
        EXPECT_TRUE(lines[i + 1].startsWith(sites_[i] + QLatin1Char(' ')));
        // The search failed, so nothing further was tried.
        EXPECT_EQ(lines[i + 1].count(u("--")), 2);
    }
    EXPECT_EQ(lines.last(), QStringLiteral("%1 个网站中有 %1 个未通过检查：%2")
                                .arg(sites_.size())
                                .arg(sites_.join(u("、"))));

    const CommandRun json = run({u("--json")});
    EXPECT_EQ(json.status, 1);
    const auto rows = tomeloom::JobMessage::parse(json.out.toStdString(), nullptr, false);
    ASSERT_TRUE(rows.is_array()) << json.out.toStdString();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(sites_.size()));
    for (int i = 0; i < sites_.size(); ++i) {
        EXPECT_EQ(tomeloom::textField(rows[i], "site"), sites_[i]);
        EXPECT_EQ(rows[i]["passed"], false);
        EXPECT_FALSE(tomeloom::textField(rows[i], "search").isEmpty());
        EXPECT_EQ(rows[i]["index"], "--");
    }
}

TEST_F(CheckSitesCommand, HelpAndArgumentsItDoesNotUnderstand) {
    const CommandRun help = run({u("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith(u("用法：tomeloom --check-sites"))) << help.out.toStdString();
    for (const QStringList& wrong : {QStringList{u("甲"), u("乙")}, QStringList{u("--fast")}}) {
        const CommandRun refused = run(wrong);
        EXPECT_EQ(refused.status, 64);
        EXPECT_TRUE(refused.out.isEmpty());
        EXPECT_TRUE(refused.err.contains(u("用法"))) << refused.err.toStdString();
    }
}

}  // namespace
