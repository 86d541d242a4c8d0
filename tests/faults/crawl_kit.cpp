/*
 * Puts one misbehaviour on chosen pages of a fake-site book and later checks what a download made
 * of it. applyCrawlFault comes first: it saves a good copy of a page as bait, sets the knobs and
 * returns the faulty chapter numbers. expectNovelFile turns those numbers and a Shape into the
 * bytes the file must hold. expectRecord takes no Shape and goes by whether the file exists, so it
 * needs expectNovelFile beside it to show that the outcome itself is right.
 */
#include "tests/faults/crawl_kit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include "backend/main_run.h"
#include "crawler/novel_file.h"
#include "tests/testing/http_fetch.h"
#include "tests/testing/temp_dir.h"

namespace faults {
namespace {

void expectBytes(const QByteArray& actual, const QByteArray& expected) {
    const std::string differ = difference(actual, expected);
    EXPECT_TRUE(differ.empty()) << differ;
}

// Decoding turns a malformed byte into U+FFFD, which encodes to three other bytes, so the round
// trip differs. A U+FFFD that was properly written to the file passes.
bool isValidUtf8(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Must run before the knobs are set, or it would save the faulty answer. The counters are reset so
// that this fetch does not show in them.
Bait writeBait(fakesite::FakeSite& site, const QString& url, const QString& path) {
    tomeloom::HttpRequest request;
    request.url = url;
    const tomeloom::HttpResponse answer = tomeloom::httpFetch(request);
    EXPECT_TRUE(answer.ok() && !answer.body.isEmpty()) << answer.error.toStdString();
    testing_support::writeFile(path, answer.body);
    site.resetCounters();
    return Bait{QUrl::fromLocalFile(path).toString()};
}

}  // namespace

std::set<int> applyCrawlFault(fakesite::FakeSite& site, const fakesite::Book& book, Target target,
                              const KnobMaker& knobs, const QString& baitPath) {
    std::set<int> faulty;
    if (target == Target::Index) {
        const QString index = site.indexUrl(book);
        site.setKnobs(pathOf(index), knobs(writeBait(site, index, baitPath)));
        return faulty;
    }
    // The bait is chapter 2's page even when every chapter is faulty.
    const fakesite::Knobs pageKnobs =
        knobs(writeBait(site, site.chapterUrl(book, kFaultyChapter), baitPath));
    for (int n = 1; n <= book.chapters; ++n) {
        if (target == Target::EveryChapter || n == kFaultyChapter) {
            site.setKnobs(pathOf(site.chapterUrl(book, n)), pageKnobs);
            faulty.insert(n);
        }
    }
    return faulty;
}

void expectNovelFile(const fakesite::FakeSite& site, const fakesite::Book& book, Shape shape,
                     const std::set<int>& faulty) {
    const QString path = tomeloom::novel_file_path(book.name);
    const QByteArray file = testing_support::readFile(path);
    // With five chapters, faulty {2} still leaves a file of 1, 3, 4 and 5; faulty {1..5} leaves
    // none.
    if (shape == Shape::None ||
        (shape == Shape::LosesTarget && faulty.size() == std::size_t(book.chapters))) {
        EXPECT_FALSE(QFile::exists(path)) << "no chapter could be fetched, yet a book was written";
        return;
    }
    ASSERT_TRUE(QFile::exists(path));
    switch (shape) {
        case Shape::Whole:
            expectBytes(file, site.expectedNovelFile(book));
            break;
        case Shape::LosesTarget:
            expectBytes(file, novelFileWithout(site, book, faulty));
            break;
        case Shape::BlankTarget:
            expectBytes(file, novelFileWithout(site, book, {}, faulty));
            break;
        // The misread text itself is not predicted, only its surroundings. For faulty {2}, the
        // file must start with chapter 1 and end with 3 to 5. When all five are faulty both spans
        // are empty, leaving valid UTF-8 and a non-empty file as the checks.
        case Shape::MisreadTarget: {
            EXPECT_TRUE(isValidUtf8(file));
            const QByteArray before = chapterSpan(site, book, 1, *faulty.begin() - 1);
            const QByteArray after = chapterSpan(site, book, *faulty.rbegin() + 1, book.chapters);
            EXPECT_TRUE(file.startsWith(before));
            EXPECT_TRUE(file.endsWith(after));
            EXPECT_GT(file.size(), before.size() + after.size());
            break;
        }
        case Shape::None:
            break;
    }
}

void expectRecord(const tomeloom::JobMessage& record, const fakesite::Book& book,
                  const QString& startTime) {
    EXPECT_EQ(tomeloom::messageType(record), QStringLiteral("2"));
    EXPECT_EQ(tomeloom::textField(record, "novel_name"), book.name);
    EXPECT_EQ(tomeloom::textField(record, "startTime"), startTime);
    // A failed job has ended too, so this holds for both branches below.
    EXPECT_NE(tomeloom::textField(record, "endTime"), QStringLiteral("--"));
    const QString path = tomeloom::novel_file_path(book.name);
    if (QFile::exists(path)) {
        EXPECT_EQ(record["download_flag"], 2);
        EXPECT_EQ(tomeloom::textField(record, "novel_path"), QDir::toNativeSeparators(path));
        EXPECT_EQ(tomeloom::textField(record, "size"), tomeloom::MainRun::getFileSize(path));
    } else {
        EXPECT_EQ(record["download_flag"], 3);
        EXPECT_EQ(tomeloom::textField(record, "novel_path"), QStringLiteral("--"));
        EXPECT_EQ(tomeloom::textField(record, "size"), QStringLiteral("--"));
    }
}

}  // namespace faults
