// Every message between the processes and every history record, byte for byte as they travel
// and as they are kept: other versions of the program read them, so a change of encoder that
// moves a member, changes an escape or drops a member shows here.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/control_messages.h"
#include "protocol/download_control.h"
#include "protocol/download_record.h"
#include "protocol/download_turn.h"
#include "protocol/job_message.h"
#include "protocol/proxy_password_message.h"
#include "protocol/queue_reader.h"
#include "protocol/search_messages.h"
#include "protocol/site_check.h"
#include "protocol/site_search.h"
#include "store/history_file.h"
#include "tests/testing/temp_dir.h"

namespace tomeloom {
namespace {

// One fixed start time for all records built here, so the expected bytes do not depend on the
// clock. Progress, cancel and turn messages copy it out of the record beside the book's name, so
// the same text shows up in their rows too.
const QString kStart = QStringLiteral("2024-05-01 10:00:00");

// The first hit fills all five fields, mostly with Chinese text. The second has a double quote in
// its name, which must leave as \", and three null strings, which must leave as "" so that a hit
// keeps its five places. Rows that need just one hit take the first with mid(0, 1).
HitList someHits() {
    return {
        {QStringLiteral("大道"), QStringLiteral("http://x/b/1/"), QStringLiteral("甲"),
         QStringLiteral("第1章"), QStringLiteral("2024")},
        {QStringLiteral("B\"q"), QStringLiteral("http://x/b/2/"), QString(), QString(), QString()}};
}

// The base the other records grow from: row_num 0, download_flag 1, and "--" for endTime, size and
// novel_path. Since those members already exist, assigning to them later changes them where they
// stand, while a new member goes to the end. The expected bytes below depend on that difference.
JobMessage newRecord() {
    return makeDownloadRecord(QStringLiteral("大道"), QStringLiteral("http://x/b/1/"),
                              QStringLiteral("biquge"), kStart);
}

// What a download job makes of the record it was given, member by member in the order it adds
// them, for a book that came with missing chapters, an EPUB and the index's details.
JobMessage finishedRecord() {
    // Assigned first, yet it comes after novel_path in the bytes: size, novel_path and
    // download_flag already have their places in the base record, so chapter_range is the first
    // member to be appended.
    JobMessage record = newRecord();
    record[kMemberChapterRange] = "1-100,250-";
    record["size"] = "1.2MB";
    record["novel_path"] = "./大道.txt";
    record["download_flag"] = static_cast<int>(Finished);
    record["missing"] = 2;
    // A braced list of plain texts becomes a JSON array. The details further down use inner pairs
    // that each begin with a text, and those become an object instead, so the shape of the braces
    // decides what is written.
    record["missing_chapters"] = {"第1章", "缺章"};
    // As long as the list of chapters: the second chapter has no reason, and its empty text must
    // still be written to hold the place.
    record["missing_reasons"] = {"HTTP 404", ""};
    record["new_chapters"] = 5;
    record["epub_path"] = "./大道.epub";
    record["novel_details"] = {{"author", "天蚕土豆"}, {"description", "简介"}};
    // Set last but written right after startTime, because it replaces the "--" that stood there.
    record["endTime"] = "2024-05-01 10:05:00";
    return record;
}

// A failure before any file was written: size and novel_path keep their "--". The reason is the
// one new member, so it ends the record although endTime is assigned after it.
JobMessage failedRecord() {
    JobMessage record = newRecord();
    record["download_flag"] = static_cast<int>(Failed);
    record[kFailureReasonMember] = "目录页无法读取：HTTP 404";
    record["endTime"] = "2024-05-01 10:01:00";
    return record;
}

// Carries the same flag as a failed record, 3 in the bytes, so the flag alone does not tell the
// two apart; the cancelled member does. It must be written as a JSON true, not as a number or a
// text.
JobMessage cancelledRecord() {
    JobMessage record = newRecord();
    record["download_flag"] = static_cast<int>(Failed);
    record["cancelled"] = true;
    record["epub_error"] = "x";
    record["endTime"] = "2024-05-01 10:01:00";
    return record;
}

// The bytes of a message read as its type's struct and written again, when the struct reads
// it; and whether what it wrote reads back as the same struct.
using Through = std::optional<std::string> (*)(const JobMessage&, bool* same);

// Works for a struct with a static fromJson that gives an optional, a toJson and an equality
// operator. Each instantiation is a plain function with the signature of Through, which lets one
// table hold readers of different types.
template <typename T>
std::optional<std::string> through(const JobMessage& json, bool* same) {
    const std::optional<T> read = T::fromJson(json);
    // A refused message leaves *same as the caller set it, so the caller has to start it at false.
    if (!read)
        return std::nullopt;
    // Written once and used twice: the comparison of structs and the returned bytes then speak of
    // the same output.
    const JobMessage written = read->toJson();
    *same = T::fromJson(written) == read;
    return encodeMessage(written);
}

// One row of the table: a label for failure messages, a way to build the message, the bytes it
// must have and the struct that reads it.
struct Golden {
    const char* what;
    // A function rather than a finished text, so the message is built inside the test that calls
    // it and an encoder's failure falls under that test.
    std::function<std::string()> make;
    std::string bytes;
    Through typed = nullptr;  // none for what never travels on a queue
};

// For rows that build a JobMessage. The rows that call encodeSearchResult or
// encodeSiteSearchResult get text straight away and do not pass through here.
std::string encoded(const JobMessage& message) {
    return encodeMessage(message);
}

// Built at the first call and shared by both tests below. Many kinds have a row for the plain form
// and one for each optional member, so a member that moves, or is written when it should be left
// out, changes a row of its own.
const std::vector<Golden>& goldenMessages() {
    static const std::vector<Golden> rows = {
        {"stop", [] { return encoded(makeStopMessage()); }, R"({"type":"0"})",
         through<protocol::StopMessage>},
        {"search request",
         [] {
             return encoded(makeSearchRequest(QStringLiteral("斗破"), QStringLiteral("biquge")));
         },
         R"({"type":"1","keyword":"斗破","novel_source":"biquge"})",
         through<protocol::SearchRequest>},
        {"search request with the window's search id",
         [] {
             // The id is added by whoever sends the request, not by makeSearchRequest, and so
             // comes last. It is a text: "7" keeps its quotes in the bytes.
             JobMessage request =
                 makeSearchRequest(QStringLiteral("斗破"), QStringLiteral("biquge"));
             request[kSearchIdMember] = "7";
             return encoded(request);
         },
         R"({"type":"1","keyword":"斗破","novel_source":"biquge","search_id":"7"})",
         through<protocol::SearchRequest>},
        {"search request of an all-sites search",
         [] {
             // The type stays "1", as in a plain search; all_sites is what marks the request as
             // part of an all-sites search, and the same struct must read both.
             return encoded(makeSiteSearchRequest(QStringLiteral("斗破"), QStringLiteral("biquge"),
                                                  QStringLiteral("s1")));
         },
         R"({"type":"1","keyword":"斗破","novel_source":"biquge","all_sites":"s1"})",
         through<protocol::SearchRequest>},
        {"search result", [] { return encodeSearchResult(someHits()); },
         R"({"type":"1","data":[["大道","http://x/b/1/","甲","第1章","2024"],["B\"q","http://x/b/2/","","",""]]})",
         through<protocol::SearchResult>},
        {"search result with its search id",
         [] { return encodeSearchResult(someHits().mid(0, 1), nullptr, QStringLiteral("7")); },
         R"({"type":"1","data":[["大道","http://x/b/1/","甲","第1章","2024"]],"search_id":"7"})",
         through<protocol::SearchResult>},
        {"search result without hits", [] { return encodeSearchResult({}); },
         R"({"type":"1","data":[]})", through<protocol::SearchResult>},
        {"failed search", [] { return encoded(makeFailedSearchResult()); },
         R"({"type":"1","data":""})", through<protocol::SearchResult>},
        {"failed search with its search id",
         [] {
             // A failed search has the empty text "" as its data where a search without hits has
             // the empty list []. A reader tells the two apart by that type alone, so the struct
             // must keep them distinct when it writes again.
             JobMessage failed = makeFailedSearchResult();
             failed[kSearchIdMember] = "7";
             return encoded(failed);
         },
         R"({"type":"1","data":"","search_id":"7"})", through<protocol::SearchResult>},
        {"all-sites result",
         [] {
             // The failure member is written even when nothing failed: the null string passed here
             // becomes "".
             return encodeSiteSearchResult(QStringLiteral("s1"), QStringLiteral("biquge"),
                                           someHits().mid(0, 1), QString());
         },
         R"({"type":"site_search_result","data":[["大道","http://x/b/1/","甲","第1章","2024"]],"all_sites":"s1","novel_source":"biquge","failure":""})",
         through<protocol::SiteSearchResult>},
        {"all-sites result of a site that failed",
         [] {
             // Unlike a failed plain search, data stays an empty list here, and the text in
             // failure is what says that the site failed.
             return encodeSiteSearchResult(QStringLiteral("s1"), QStringLiteral("biquge"), {},
                                           QStringLiteral("网络错误"));
         },
         R"({"type":"site_search_result","data":[],"all_sites":"s1","novel_source":"biquge","failure":"网络错误"})",
         through<protocol::SiteSearchResult>},
        {"new download record", [] { return encoded(newRecord()); },
         R"({"type":"2","row_num":0,"download_flag":1,"novel_name":"大道","novel_url":"http://x/b/1/","novel_source":"biquge","startTime":"2024-05-01 10:00:00","endTime":"--","size":"--","novel_path":"--"})",
         through<protocol::DownloadRecord>},
        {"download request of the command line",
         [] {
             // The three optional members follow the base record in the order they are assigned:
             // mode, conversion, chapter_range.
             JobMessage request = newRecord();
             request["mode"] = kModeContinue;
             request["conversion"] = "简体";
             request[kMemberChapterRange] = "5";
             return encoded(request);
         },
         R"({"type":"2","row_num":0,"download_flag":1,"novel_name":"大道","novel_url":"http://x/b/1/","novel_source":"biquge","startTime":"2024-05-01 10:00:00","endTime":"--","size":"--","novel_path":"--","mode":"continue","conversion":"简体","chapter_range":"5"})",
         through<protocol::DownloadRecord>},
        {"update request of update-all",
         [] {
             // Here chapter_range comes before mode, the reverse of the command line's request.
             // Both rows go through DownloadRecord, so it has to remember the order it read;
             // writing its members in one fixed order would break one of the two.
             JobMessage request = newRecord();
             request[kMemberChapterRange] = "250-";
             request["mode"] = kModeUpdate;
             return encoded(request);
         },
         R"({"type":"2","row_num":0,"download_flag":1,"novel_name":"大道","novel_url":"http://x/b/1/","novel_source":"biquge","startTime":"2024-05-01 10:00:00","endTime":"--","size":"--","novel_path":"--","chapter_range":"250-","mode":"update"})",
         through<protocol::DownloadRecord>},
        {"window's request from a hit",
         [] {
             // row_num changes from 0 to 3 in its old place near the front, while novel_author and
             // mode are appended.
             JobMessage request = newRecord();
             request["row_num"] = 3;
             request["novel_author"] = "甲";
             request["mode"] = kModeFill;
             return encoded(request);
         },
         R"({"type":"2","row_num":3,"download_flag":1,"novel_name":"大道","novel_url":"http://x/b/1/","novel_source":"biquge","startTime":"2024-05-01 10:00:00","endTime":"--","size":"--","novel_path":"--","novel_author":"甲","mode":"fill"})",
         through<protocol::DownloadRecord>},
        {"finished download record", [] { return encoded(finishedRecord()); },
         R"({"type":"2","row_num":0,"download_flag":2,"novel_name":"大道","novel_url":"http://x/b/1/","novel_source":"biquge","startTime":"2024-05-01 10:00:00","endTime":"2024-05-01 10:05:00","size":"1.2MB","novel_path":"./大道.txt","chapter_range":"1-100,250-","missing":2,"missing_chapters":["第1章","缺章"],"missing_reasons":["HTTP 404",""],"new_chapters":5,"epub_path":"./大道.epub","novel_details":{"author":"天蚕土豆","description":"简介"}})",
         through<protocol::DownloadRecord>},
        {"failed download record", [] { return encoded(failedRecord()); },
         R"({"type":"2","row_num":0,"download_flag":3,"novel_name":"大道","novel_url":"http://x/b/1/","novel_source":"biquge","startTime":"2024-05-01 10:00:00","endTime":"2024-05-01 10:01:00","size":"--","novel_path":"--","failure_reason":"目录页无法读取：HTTP 404"})",
         through<protocol::DownloadRecord>},
        {"cancelled download record", [] { return encoded(cancelledRecord()); },
         R"({"type":"2","row_num":0,"download_flag":3,"novel_name":"大道","novel_url":"http://x/b/1/","novel_source":"biquge","startTime":"2024-05-01 10:00:00","endTime":"2024-05-01 10:01:00","size":"--","novel_path":"--","cancelled":true,"epub_error":"x"})",
         through<protocol::DownloadRecord>},
        {"download progress", [] { return encoded(makeDownloadProgress(newRecord(), 3, 10, 1)); },
         R"({"type":"download_progress","novel_name":"大道","startTime":"2024-05-01 10:00:00","done":3,"total":10,"failed":1})",
         through<protocol::DownloadProgress>},
        {"download progress held back by the site",
         [] { return encoded(makeDownloadProgress(newRecord(), 0, 0, 0, 30)); },
         R"({"type":"download_progress","novel_name":"大道","startTime":"2024-05-01 10:00:00","done":0,"total":0,"failed":0,"throttled_seconds":30})",
         through<protocol::DownloadProgress>},
        {"download progress of a record without a name",
         [] { return encoded(makeDownloadProgress(JobMessage::object(), 1, 2, 0)); },
         R"({"type":"download_progress","novel_name":"","startTime":"","done":1,"total":2,"failed":0})",
         through<protocol::DownloadProgress>},
        {"download cancel", [] { return encoded(makeDownloadCancel(finishedRecord())); },
         R"({"type":"download_cancel","novel_name":"大道","startTime":"2024-05-01 10:00:00"})",
         through<protocol::DownloadCancel>},
        {"download waiting, with the mode it was asked in",
         [] {
             // The request's mode is copied into the waiting message as its last member. The next
             // row has a request without one, and there the member is left out altogether rather
             // than written empty.
             JobMessage request = newRecord();
             request["mode"] = kModeContinue;
             return encoded(makeDownloadTurn(kTypeDownloadWaiting, request));
         },
         R"({"type":"download_waiting","novel_name":"大道","startTime":"2024-05-01 10:00:00","mode":"continue"})",
         through<protocol::DownloadTurn>},
        {"download waiting, plain",
         [] { return encoded(makeDownloadTurn(kTypeDownloadWaiting, newRecord())); },
         R"({"type":"download_waiting","novel_name":"大道","startTime":"2024-05-01 10:00:00"})",
         through<protocol::DownloadTurn>},
        {"download started",
         [] {
             // The request has a mode here too, but the expected bytes do not: a started message
             // carries just the name and start time, whatever the request held.
             JobMessage request = newRecord();
             request["mode"] = kModeContinue;
             return encoded(makeDownloadTurn(kTypeDownloadStarted, request));
         },
         R"({"type":"download_started","novel_name":"大道","startTime":"2024-05-01 10:00:00"})",
         through<protocol::DownloadTurn>},
        {"queue reader",
         [] { return encoded(makeQueueReader("ipc:///tmp/q/download", "tcp://127.0.0.1:5555")); },
         R"({"type":"queue_reader","queue":"ipc:///tmp/q/download","reader":"tcp://127.0.0.1:5555"})",
         through<protocol::QueueReader>},
        {"proxy password",
         [] { return encoded(makeProxyPasswordMessage(QStringLiteral("s3\"cr"))); },
         R"({"type":"proxy_password","proxy_password":"s3\"cr"})",
         through<protocol::ProxyPassword>},
        {"job's start message with the proxy password",
         [] {
             // The password is appended to an ordinary request and the type stays "2", so the
             // message still reads as a DownloadRecord, which must hand this member on unchanged
             // when it writes.
             JobMessage request = newRecord();
             addProxyPassword(request, QStringLiteral("pw"));
             return encoded(request);
         },
         R"({"type":"2","row_num":0,"download_flag":1,"novel_name":"大道","novel_url":"http://x/b/1/","novel_source":"biquge","startTime":"2024-05-01 10:00:00","endTime":"--","size":"--","novel_path":"--","proxy_password":"pw"})",
         through<protocol::DownloadRecord>},
        {"site check request",
         [] { return encoded(makeSiteCheckRequest(QStringLiteral("c1"), QStringLiteral("斗破"))); },
         R"({"type":"site_check","check_id":"c1","keyword":"斗破"})",
         through<protocol::SiteCheckRequest>},
        {"site check row",
         [] {
             // The fields are given by position: site, search, index, chapter, time, passed. All
             // but the last are texts, so the counts "5" and "120" keep their quotes and "--" can
             // stand in the same place.
             SiteCheckRow row{QStringLiteral("biquge"), QStringLiteral("5"),
                              QStringLiteral("120"),    QStringLiteral("--"),
                              QStringLiteral("1.2 s"),  true};
             return encoded(makeSiteCheckRowMessage(QStringLiteral("c1"), row));
         },
         R"({"type":"site_check_row","check_id":"c1","site":"biquge","search":"5","index":"120","chapter":"--","time":"1.2 s","passed":true})",
         through<protocol::SiteCheckRowMessage>},
        {"site check end", [] { return encoded(makeSiteCheckDone(QStringLiteral("c1"), false)); },
         R"({"type":"site_check_done","check_id":"c1","passed":false})",
         through<protocol::SiteCheckDone>},
        {"site check rows for scripts",
         [] {
             // The same members in the same order as in a row message, but in a bare array without
             // type or check_id. With no type to read it by, the row names no struct.
             SiteCheckRow row{QStringLiteral("biquge"), QStringLiteral("网络错误"),
                              QStringLiteral("--"),     QStringLiteral("--"),
                              QStringLiteral("3 s"),    false};
             return encoded(siteCheckJson({row}));
         },
         R"([{"site":"biquge","search":"网络错误","index":"--","chapter":"--","time":"3 s","passed":false}])"},
    };
    return rows;
}

// Uses EXPECT, so one run lists all the rows a change of encoder touches instead of stopping at
// the first.
TEST(GoldenBytes, EveryMessageHasItsExactBytes) {
    for (const Golden& row : goldenMessages())
        EXPECT_EQ(row.make(), row.bytes) << row.what;
}

// Starts from the expected bytes, not from make(), so reading is judged apart from building. Each
// message goes two ways: decoded and encoded as plain JSON, then through its struct.
TEST(GoldenBytes, EveryMessageReadsBackToItsBytes) {
    for (const Golden& row : goldenMessages()) {
        if (!row.typed)
            continue;  // the rows for scripts go to standard output, never onto a queue
        const std::optional<JobMessage> read = decodeMessage(row.bytes);
        // Must end the test, since the optional is dereferenced next.
        ASSERT_TRUE(read) << row.what;
        // The plain way comes first: if this fails as well as the struct's check below, look at
        // the decoder or encoder before the struct.
        EXPECT_EQ(encodeMessage(*read), row.bytes) << row.what;
        bool same = false;
        // A struct that refuses the message gives an empty optional, which equals no text, so
        // refusal fails here without a check of its own.
        EXPECT_EQ(row.typed(*read, &same), row.bytes) << row.what;
        EXPECT_TRUE(same) << row.what;
    }
}

// The history as it is kept: ", " and ": ", every character beyond printable ASCII as \uXXXX
// with lower-case digits, a pair of them above U+FFFF, no line break at the end.
const char* const kHistoryBytes =
    R"({"\u5927\u9053": {"type": "2", "row_num": 0, "download_flag": 2, "novel_name": "\u5927\u9053", "novel_url": "http://x/b/1/", "novel_source": "biquge", "startTime": "2024-05-01 10:00:00", "endTime": "2024-05-01 10:05:00", "size": "1.2MB", "novel_path": "./\u5927\u9053.txt", "chapter_range": "1-100,250-", "missing": 2, "missing_chapters": ["\u7b2c1\u7ae0", "\u7f3a\u7ae0"], "missing_reasons": ["HTTP 404", ""], "new_chapters": 5, "epub_path": "./\u5927\u9053.epub", "novel_details": {"author": "\u5929\u8695\u571f\u8c46", "description": "\u7b80\u4ecb"}}, )"
    R"("\ud83d\ude00\t": {"type": "2", "row_num": 1, "download_flag": 3, "novel_name": "\ud83d\ude00\t", "novel_url": "http://x/b/1/", "novel_source": "biquge", "startTime": "2024-05-01 10:00:00", "endTime": "2024-05-01 10:01:00", "size": "--", "novel_path": "--", "failure_reason": "\u76ee\u5f55\u9875\u65e0\u6cd5\u8bfb\u53d6\uff1aHTTP 404"}, )"
    R"("c": {"type": "2", "row_num": 2, "download_flag": 3, "novel_name": "c", "novel_url": "http://x/b/1/", "novel_source": "biquge", "startTime": "2024-05-01 10:00:00", "endTime": "2024-05-01 10:01:00", "size": "--", "novel_path": "--", "cancelled": true, "epub_error": "x", "later_member": {"z": [1, null, 2.5, false]}}})";

// Three records keyed by book name, in an order that is not sorted: by bytes "c" would come first.
// The expected text has them as inserted, so a container that sorts its keys would show. Each copy
// gets its own row_num and name, both changed in place.
JobMessage historyRecords() {
    JobMessage records = JobMessage::object();
    records["大道"] = finishedRecord();
    JobMessage failed = failedRecord();
    failed["row_num"] = 1;
    failed["novel_name"] = "😀\t";
    records["😀\t"] = failed;
    JobMessage cancelled = cancelledRecord();
    cancelled["row_num"] = 2;
    cancelled["novel_name"] = "c";
    // A member a later version added stays where it was.
    cancelled["later_member"] = {{"z", {1, nullptr, 2.5, false}}};
    records["c"] = cancelled;
    return records;
}

// Compares the text in memory first and then the file. If just the second comparison fails, the
// difference comes from writing the file, not from the encoder.
TEST(GoldenBytes, HistoryFileHasItsExactBytes) {
    EXPECT_EQ(historyText(historyRecords()), kHistoryBytes);

    const testing_support::TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("history.dat"));
    QString error;
    // Without a written file the comparison below would say nothing, so the test ends here and
    // prints the writer's own error.
    ASSERT_TRUE(writeHistoryFile(path, historyRecords(), &error)) << error.toStdString();
    EXPECT_EQ(testing_support::readFile(path).toStdString(), kHistoryBytes);
}

// Puts the expected bytes on disk without the history writer, so a fault there cannot hide one in
// the reader.
TEST(GoldenBytes, HistoryFileReadsBackToItsBytes) {
    const testing_support::TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("history.dat"));
    testing_support::writeFile(path, kHistoryBytes);
    const HistoryRead read = readHistoryFile(path);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    // Also proves that the order of the books and the unknown later_member survive reading, as
    // both are part of the text compared.
    EXPECT_EQ(historyText(read.records), kHistoryBytes);
    // Looping over the object gives its values, the records, not the book names. Each must pass as
    // sound, the one with the unknown member included.
    for (const auto& record : read.records)
        EXPECT_TRUE(historyRecordProblem(record).isEmpty()) << record.dump();
}

}  // namespace
}  // namespace tomeloom
