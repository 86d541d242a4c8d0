#pragma once
// Download jobs run as the dispatcher runs them, for the tests of what a whole job does: the
// program's own executable in its download role against the fake site, in a temporary folder,
// its records read from a real queue.
//
//     class MyJobs : public testing_support::DownloadJobFixture {};
//     TEST_F(MyJobs, ...) {
//         const fakesite::Book book = site.addBook(kSite, name, 12);
//         const auto job = runWithProgress(downloadOf(book, kSite));
//         EXPECT_EQ(readFile(novelPath(book.name)), expectedFile(book));
//     }
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/main_run.h"
#include "platform/message_queue.h"
#include "protocol/download_control.h"
#include "protocol/job_message.h"
#include "store/book_names.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/job_process.h"
#include "tests/testing/temp_dir.h"

namespace testing_support {

struct JobOutcome {
    tomeloom::JobMessage record;
    std::vector<tomeloom::JobMessage> progress;
    QString output;
};

class DownloadJobFixture : public ::testing::Test {
protected:
    void SetUp() override { site.start(); }
    void TearDown() override { platform::shutdownQueues(); }

    // The record the window sends for `book` of `source`, with `mode` when one is given.
    tomeloom::JobMessage downloadOf(const fakesite::Book& book, const QString& source,
                                    const QString& mode = QString()) const {
        tomeloom::JobMessage sent = tomeloom::makeDownloadRecord(
            book.name, site.indexUrl(book), source, QStringLiteral("2024-01-02 03:04:05"));
        if (!mode.isEmpty())
            sent["mode"] = tomeloom::toUtf8(mode);
        return sent;
    }
    // Starts a download job as the dispatcher does (progress on, input left open after the
    // message) and hands it `sent`.
    void startJob(QProcess& job, const tomeloom::JobMessage& sent) {
        EXPECT_TRUE(startJobProcess(job, QStringLiteral(TOMELOOM_EXE), dir.path(),
                                    tomeloom::MainRun::attach(download, result),
                                    {QStringLiteral("--tomeloom-report-progress")}));
        job.write(QByteArray::fromStdString(tomeloom::encodeMessage(sent) + "\n"));
        job.waitForBytesWritten();
    }
    // Runs one job to its final record; `onProgress` sees each progress message and may act on
    // the job.
    JobOutcome runWithProgress(
        const tomeloom::JobMessage& sent,
        const std::function<void(const tomeloom::JobMessage&, QProcess&)>& onProgress = {}) {
        QProcess job;
        startJob(job, sent);
        JobOutcome out;
        for (;;) {
            const auto bytes = result.take(std::chrono::seconds(60));
            if (!bytes) {
                ADD_FAILURE() << "no final record";
                break;
            }
            const tomeloom::JobMessage message =
                tomeloom::decodeMessage(*bytes).value_or(tomeloom::JobMessage());
            if (tomeloom::textField(message, "type") ==
                QLatin1String(tomeloom::kTypeDownloadProgress)) {
                out.progress.push_back(message);
                if (onProgress)
                    onProgress(message, job);
                continue;
            }
            out.record = message;
            break;
        }
        // A killed job puts nothing; its end is all there is to wait for.
        job.closeWriteChannel();
        EXPECT_TRUE(job.waitForFinished(60000));
        out.output = QString::fromUtf8(job.readAll());
        return out;
    }

    std::string chapterPath(const fakesite::Book& book, int n) const {
        return QUrl(site.chapterUrl(book, n)).path().toStdString();
    }
    QString novelPath(const QString& name) const {
        return dir.path() + QStringLiteral("/novels/") + tomeloom::safeNovelName(name) +
               QStringLiteral(".txt");
    }
    QString storePath() const { return dir.file(QStringLiteral("novels/library.db")); }
    // The novel file of a whole download of `book`, less the chapters `without`, with the
    // `replaced` texts in place of the site's.
    QByteArray expectedFile(const fakesite::Book& book, const std::set<int>& without = {},
                            const std::map<int, QString>& replaced = {}) const {
        QString text;
        for (int n = 1; n <= book.chapters; ++n) {
            if (without.count(n))
                continue;
            const auto own = replaced.find(n);
            text += QLatin1Char('\n') + site.chapterTitle(book, n) + QLatin1Char('\n') +
                    (own != replaced.end() ? own->second : site.expectedChapterText(book, n)) +
                    QLatin1Char('\n');
        }
        return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
    }

    fakesite::FakeSite site;
    TempCurrentDir dir;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
};

}  // namespace testing_support
