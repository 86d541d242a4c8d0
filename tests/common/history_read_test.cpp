// Reading history.dat as other tools, older versions and hands leave it: whatever a plain JSON
// parse reads is read the same, and what would overrun a process's stack is refused.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <string>

#include "store/history_file.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::TempCurrentDir;
using testing_support::writeFile;

namespace {

// Depth counts the outer object, so depth - 1 lists follow: nested(3) gives {"A": [[1]]} and
// nested(1) gives {"A": 1}.
std::string nested(std::size_t depth) {
    // The history object itself is the first level.
    std::string text = "{\"A\": ";
    for (std::size_t i = 1; i < depth; ++i)
        text += '[';
    text += '1';
    for (std::size_t i = 1; i < depth; ++i)
        text += ']';
    return text + '}';
}

// Here every level is an object, the outermost included, so the loop starts at 0: nestedObjects(2)
// gives {"a": {"a": 1}}. It shows that braces count toward the limit as brackets do.
std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\": ";
    return text + "1" + std::string(depth, '}');
}

// An object of `members` records whose third name comes again at the end, with another value.
std::string withRepeatedName(int members) {
    // Needs at least three members for the name to be a repeat. With 5 the text holds 书0 to 书4
    // with flags 0 to 4, then 书2 again with 99. The comma after each looped member is valid
    // because that last one follows.
    std::string text = "{";
    for (int i = 0; i < members; ++i)
        text += "\"书" + std::to_string(i) + "\": {\"download_flag\": " + std::to_string(i) + "}, ";
    return text + "\"书2\": {\"download_flag\": 99}}";
}

}  // namespace

TEST(HistoryRead, ReadsAsAPlainParseDoesAndRefusesNestingBeyondTheLimit) {
    const struct {
        const char* what;
        std::string text;
        bool readable;
    } cases[] = {
        {"empty history", "{}", true},
        {"two records in file order",
         R"({"B": {"novel_name": "B", "download_flag": 2}, "A": {"download_flag": 3}})", true},
        {"a name met again in a small object", withRepeatedName(5), true},
        {"a name met again in a large object", withRepeatedName(300), true},
        {"nested as deep as allowed", nested(kMaxHistoryDepth), true},
        {"one level deeper", nested(kMaxHistoryDepth + 1), false},
        {"sixty thousand levels", nested(60000), false},
        {"sixty thousand objects", nestedObjects(60000), false},
        {"not JSON", "{\"A\": ", false},
        {"not an object", "[]", false},
        {"empty file", "", false},
    };
    // All rows write to the same path, so each relies on writeFile replacing what the row before
    // left there.
    TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("history.dat"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, QByteArray::fromStdString(c.text));
        const HistoryRead read = readHistoryFile(path);
        EXPECT_EQ(read.error.isEmpty(), c.readable) << read.error.toStdString();
        EXPECT_EQ(read.unusable, !c.readable);
        // Expected records come from a plain parse of the same text, so for a repeated name the
        // test asks only that both readers agree. A refused text must give an empty object, not
        // whatever was read before the trouble.
        if (c.readable)
            EXPECT_EQ(read.records, JobMessage::parse(c.text));
        else
            EXPECT_EQ(read.records, JobMessage::object());
    }
    writeFile(path, QByteArray::fromStdString(nested(kMaxHistoryDepth + 1)));
    // The expected text spells out 64, so it has to be kept in step with kMaxHistoryDepth.
    EXPECT_TRUE(readHistoryFile(path).error.contains(QStringLiteral("嵌套超过 64 层")));
}

// A command-line download whose history is nested without end: the file is kept aside as any
// unreadable history is, and the new record is written in its place.
TEST(HistoryRead, ADeeplyNestedFileIsKeptAsBadWhenARecordIsAdded) {
    TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("history.dat"));
    const QByteArray deep = QByteArray::fromStdString(nested(60000));
    writeFile(path, deep);
    JobMessage record = JobMessage::object();
    record["novel_name"] = "书";
    record["download_flag"] = 2;
    QString error;
    ASSERT_TRUE(addHistoryRecord(path, record, &error)) << error.toStdString();
    // The old bytes must be kept exactly, even though they could not be read as a history.
    EXPECT_EQ(readFile(path + QStringLiteral(".bad")), deep);
    EXPECT_EQ(readFile(path).toStdString(), historyText(JobMessage{{"书", record}}));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".lock")));
}

TEST(HistoryRead, ARecordWithAMemberOfTheWrongTypeIsNamedAsSuch) {
    // The baseline must pass, or a complaint about a changed copy below could come from something
    // else. Its extra member "mine" holds a nested list and is still accepted: members the check
    // does not know are not judged.
    const JobMessage good = JobMessage::parse(
        R"({"type": "2", "row_num": 0, "download_flag": 2, "novel_name": "书", "novel_url": "u",
            "novel_source": "s", "startTime": "t", "endTime": "t", "size": "1 KB",
            "novel_path": "p", "missing": 1, "missing_chapters": ["第1章"], "cancelled": false,
            "mine": {"anything": [1]}})");
    EXPECT_EQ(historyRecordProblem(good), QString());
    // Some values are near misses: 2.5 is a number but no whole one, and nullptr becomes a JSON
    // null, which is refused rather than taken as an absent member.
    const struct {
        const char* member;
        JobMessage value;
    } cases[] = {
        {"download_flag", "1"}, {"download_flag", 2.5},
        {"novel_name", 7},      {"startTime", nullptr},
        {"missing", "3"},       {"missing_chapters", "第1章"},
        {"cancelled", "true"},  {"row_num", JobMessage::array()},
    };
    for (const auto& c : cases) {
        // A fresh copy each time leaves exactly one member wrong, so the problem text must name
        // that one.
        JobMessage bad = good;
        bad[c.member] = c.value;
        EXPECT_TRUE(historyRecordProblem(bad).contains(QLatin1String(c.member)))
            << c.member << " = " << c.value.dump();
    }
    // A record that is no object at all has no member to name; some problem text is enough.
    EXPECT_FALSE(historyRecordProblem(JobMessage("书")).isEmpty());
}
