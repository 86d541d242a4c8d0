#pragma once
// The command line run as a script runs it: the program's own executable with a sub-command, in
// a temporary working folder, against the fake site.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "crawler/novel_file.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/job_process.h"
#include "tests/testing/temp_dir.h"

namespace app_test {

inline const QString kSite = QStringLiteral("棉花糖");

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { site.start(); }

    // Starts the program with `args` in the test's folder, as a script would: no display, output
    // to pipes (not a terminal).
    void start(QProcess& program, const QStringList& args) {
        program.setWorkingDirectory(dir.path());
        program.setProcessEnvironment(testing_support::environmentWithoutDisplay());
        program.start(QStringLiteral(TOMELOOM_EXE), args);
        ASSERT_TRUE(program.waitForStarted());
    }
    Outcome finish(QProcess& program) {
        EXPECT_TRUE(program.waitForFinished(60000));
        Outcome run;
        run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        // Windows' C runtime ends the lines of a text stream with CR LF; a lone CR is the
        // program's own.
        const QString lf = QStringLiteral("\n");
        run.out =
            QString::fromUtf8(program.readAllStandardOutput()).replace(QStringLiteral("\r\n"), lf);
        run.err =
            QString::fromUtf8(program.readAllStandardError()).replace(QStringLiteral("\r\n"), lf);
        return run;
    }
    Outcome run(const QStringList& args) {
        QProcess program;
        start(program, args);
        return finish(program);
    }
    Outcome download(const fakesite::Book& book) {
        return run({QStringLiteral("download"), kSite, site.indexUrl(book),
                    QStringLiteral("--name"), book.name});
    }
    nlohmann::ordered_json history() const {
        return nlohmann::ordered_json::parse(
            testing_support::readFile(dir.file(QStringLiteral("history.dat"))).toStdString(),
            nullptr, false);
    }
    QString novelPath(const QString& name) const {
        return dir.file(QStringLiteral("novels/") + tomeloom::safeNovelName(name) +
                        QStringLiteral(".txt"));
    }
    std::string chapterPath(const fakesite::Book& book, int n) const {
        return QUrl(site.chapterUrl(book, n)).path().toStdString();
    }

    fakesite::FakeSite site;
    testing_support::TempCurrentDir dir;
};

}  // namespace app_test
