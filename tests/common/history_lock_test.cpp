// The lock around history.dat between real processes: a writer that holds it longer than
// another waits is never robbed of it while it lives, and a writer that died holding it does not
// keep the others out.
#include <gtest/gtest.h>

#include <QProcess>
#include <string>
#include <utility>

#include "tests/testing/temp_dir.h"

namespace {

// Runs a writer that waits for the lock; what it said and its exit status.
std::pair<std::string, int> takeLock(const QString& history) {
    QProcess writer;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(QStringLiteral(HISTORY_LOCK_HOLDER), {QStringLiteral("take"), history});
    // Its wait for a held lock, and then some.
    EXPECT_TRUE(writer.waitForFinished(60000));
    return {writer.readAll().trimmed().toStdString(), writer.exitCode()};
}

TEST(HistoryLock, ASlowWriterKeepsItWhileItLivesAndADeadOneLosesIt) {
    testing_support::TempCurrentDir dir;
    const QString history = dir.file(QStringLiteral("history.dat"));
    QProcess holder;
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QStringLiteral(HISTORY_LOCK_HOLDER), {QStringLiteral("hold"), history});
    ASSERT_TRUE(holder.waitForStarted());
    QByteArray said;
    while (!said.contains('\n') && holder.waitForReadyRead(30000))
        said += holder.readAll();
    ASSERT_TRUE(said.startsWith("held")) << said.toStdString();

    // The holder's lock file is an hour old: age alone must not make it anybody else's.
    EXPECT_EQ(takeLock(history), std::make_pair(std::string("refused"), 1));
    EXPECT_EQ(holder.state(), QProcess::Running);

    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(takeLock(history), std::make_pair(std::string("locked"), 0));
}

}  // namespace
