/*
 * Runs the epubcheck jar on one file as a child process and turns its exit state and output into a
 * verdict; in a build without the Java and jar macros it only reports why nothing ran.
 */
#include "tests/epub/epubcheck.h"

#include <QProcess>
#include <QStringList>

namespace testing_support {

EpubcheckVerdict epubcheck(const QString& path) {
    EpubcheckVerdict verdict;
#if defined(TOMELOOM_JAVA) && defined(TOMELOOM_EPUBCHECK_JAR)
    QProcess checker;
    checker.setProcessChannelMode(QProcess::MergedChannels);
    checker.start(QStringLiteral(TOMELOOM_JAVA),
                  {QStringLiteral("-jar"), QStringLiteral(TOMELOOM_EPUBCHECK_JAR), path});
    // A missing checker on Linux is a fault of the set-up, not a reason to skip.
    verdict.ran = true;
    // On a failed start or a timeout `ran` is already true and `clean` still false, so
    // EXPECT_VALID_EPUB fails the test.
    if (!checker.waitForStarted(30000) || !checker.waitForFinished(120000)) {
        verdict.report = QStringLiteral("epubcheck did not run (") +
                         QStringLiteral(TOMELOOM_JAVA " -jar " TOMELOOM_EPUBCHECK_JAR) +
                         QStringLiteral("): install the test dependencies: ") +
                         checker.errorString();
        return verdict;
    }
    verdict.report = QString::fromLocal8Bit(checker.readAll());
    // The exit code alone is not enough, as epubcheck by default also exits with 0 when it has
    // only warnings.
    verdict.clean = checker.exitStatus() == QProcess::NormalExit && checker.exitCode() == 0 &&
                    verdict.report.contains(QStringLiteral("No errors or warnings detected"));
#else
    (void)path;
    verdict.report = QStringLiteral(
        "epubcheck runs on Java, which the Windows test run (under Wine) does not have");
#endif
    return verdict;
}

}  // namespace testing_support
