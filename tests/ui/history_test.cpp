// The history file: its written form, loading it into the download table, and what closing
// writes (or does not write).
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/clock.h"
#include "platform/file_attributes.h"
#include "store/history_file.h"
#include "tests/ui/window_fixture.h"
#include "ui/window_styles.h"

namespace tomeloom_test {
namespace {

using tomeloom::historyText;

// Pins the exact text historyText writes: a space after each colon and comma, members in insertion
// order, and pure ASCII output.
TEST(HistoryText, EscapesLikeTheFileFormatWants) {
    struct Case {
        JobMessage value;
        std::string text;
    };
    // The keys go in as z, a, m, so a writer that sorted them would give a different text from the
    // one expected.
    JobMessage ordered = JobMessage::object();
    ordered["z"] = 1;
    ordered["a"] = -2;
    ordered["m"] =
        JobMessage::array({true, false, nullptr, JobMessage::object(), JobMessage::array()});
    const Case cases[] = {
        {JobMessage::object(), "{}"},
        {ordered, R"({"z": 1, "a": -2, "m": [true, false, null, {}, []]})"},
        {JobMessage("书名"), R"("\u4e66\u540d")"},
        {JobMessage("q\"b\\s/"), R"("q\"b\\s/")"},
        {JobMessage("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        {JobMessage(std::string("\x01\x1f\x7f ~", 5)), R"("\u0001\u001f\u007f ~")"},
        {JobMessage("é😀"), R"("\u00e9\ud83d\ude00")"},
        {JobMessage(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(historyText(c.value), c.text);
}

// The members of a record in the order the file format lists them.
std::string record(const std::string& name, int row, int flag, const std::string& path,
                   const std::string& start = "2020-01-01 00:00:00") {
    // Plain concatenation with no escaping, so name and path must hold no quote, backslash or
    // control character. The row and the flag are written as numbers, the other members as
    // strings. In the rows these tests load, flag 2 shows as finished and flag 3 as failed; a
    // record with flag 1 counts as still downloading.
    return "{\"type\": \"2\", \"row_num\": " + std::to_string(row) +
           ", \"download_flag\": " + std::to_string(flag) + ", \"novel_name\": \"" + name +
           "\", \"novel_url\": \"http://x/" + name +
           "\", \"novel_source\": \"s\", \"startTime\": \"" + start +
           "\", \"endTime\": \"2020-01-01 00:10:00\", \"size\": \"1.5 KB\", \"novel_path\": \"" +
           path + "\"}";
}

// Fixture for the history tests: a window test that also has one finished novel on disk and
// readers for the download table and the loaded records. Tests write a history file first and open
// the window afterwards, since loading happens on opening.
class HistoryTest : public WindowTest {
protected:
    // The file has to exist before a window opens: a finished record whose novel is there gets an
    // open button, one whose novel is gone gets a text instead.
    HistoryTest() {
        QDir().mkdir(QStringLiteral("novels"));
        testing_support::writeFile(QStringLiteral("novels/A.txt"), "text");
        novelA = dir.file(QStringLiteral("novels/A.txt")).toStdString();
    }
    // Both hooks are set through free functions and would reach into the next test. The attribute
    // observers also capture locals of the test body by reference, so they must not stay
    // installed.
    ~HistoryTest() override {
        platform::setFileAttributeObserver({});
        tomeloom::setClockForTests({});
    }
    QStringList column(int c) const {
        QStringList texts;
        for (int row = 0; row < window->tableWidget->rowCount(); ++row)
            texts << cellText(row, c);
        return texts;
    }
    // Empty both when the cell has no widget and when the widget is not a push button, so an empty
    // result alone does not prove that the cell is empty.
    QString buttonText(int row, int c) const {
        auto* button = qobject_cast<QPushButton*>(window->tableWidget->cellWidget(row, c));
        return button ? button->text() : QString();
    }
    // Keys in the order novelDatas iterates them, which the tests compare with the order in the
    // file.
    std::vector<std::string> names() const {
        std::vector<std::string> keys;
        for (auto it = window->novelDatas.begin(); it != window->novelDatas.end(); ++it)
            keys.push_back(it.key());
        return keys;
    }
    std::string novelA;
};

// Records are read in file order and each new row goes on top, so A, B, C in the file show as C,
// B, A. A broken record ends the filling of the table but takes nothing out of novelDatas: the
// keys after it are still expected there.
TEST_F(HistoryTest, LoadingShowsRecordsNewestOnTopAndStopsOnlyAtBrokenRecords) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<const char*> rowNames;  // top to bottom
        // Expected keys of novelDatas, in file order, including records that get no row.
        std::vector<std::string> keys;
    };
    // The loop below swaps the marker NOVEL_A for the path in novelA.
    const std::string a = record("A", 0, 2, "NOVEL_A");
    // An in-progress record is merely skipped, whereas the broken ones stop the loading: with A,
    // X, B and no flag in X, the table shows A alone, though B is sound. Text that is not JSON, or
    // JSON that is not an object, loads as no records at all.
    const Case cases[] = {
        {"empty", "{}", {}, {}},
        {"three",
         "{\"A\": " + a + ", \"B\": " + record("B", 0, 3, "--") +
             ", \"C\": " + record("C", 1, 2, "/gone/C.txt") + "}",
         {"C", "B", "A"},
         {"A", "B", "C"}},
        {"in progress gets no row",
         "{\"A\": " + a + ", \"P\": " + record("P", 0, 1, "--") + "}",
         {"A"},
         {"A", "P"}},
        {"no flag ends loading",
         "{\"A\": " + a + R"(, "X": {"novel_name": "X"}, "B": )" + record("B", 0, 3, "--") + "}",
         {"A"},
         {"A", "X", "B"}},
        {"stored under another name ends loading",
         "{\"A\": " + a + ", \"Y\": " + record("Z", 0, 3, "--") +
             ", \"B\": " + record("B", 0, 3, "--") + "}",
         {"A"},
         {"A", "Y", "B"}},
        {"finished without path ends loading",
         "{\"A\": " + a + R"(, "F": {"novel_name": "F", "download_flag": 2}})",
         {"A"},
         {"A", "F"}},
        {"not JSON", "{\"A\": ", {}, {}},
        {"not an object", "[1, 2]", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = c.file;
        // The search starts from the front again after each replacement, so it ends only because
        // the path put in does not contain the marker itself. The 7 is the marker's length.
        for (auto at = file.find("NOVEL_A"); at != std::string::npos; at = file.find("NOVEL_A"))
            file.replace(at, 7, novelA);
        writeHistory(QByteArray::fromStdString(file));
        open();
        EXPECT_EQ(column(0), texts(c.rowNames));
        EXPECT_EQ(names(), c.keys);
        window.reset();
    }
}

TEST_F(HistoryTest, RowsShowStateOpenButtonOrMissingFileAndLeftAlignedEndTime) {
    // Four records in file order A, B, C, D land in rows 3, 2, 1, 0; the row numbers below rest on
    // this.
    writeHistory(QByteArray::fromStdString(
        "{\"A\": " + record("A", 0, 2, novelA) + ", \"B\": " + record("B", 0, 3, "--") +
        ", \"C\": " + record("C", 1, 2, "/gone/C.txt") +
        R"(, "D": {"novel_name": "D", "download_flag": 3, "endTime": "e"}})"));
    open();
    // D lacks its start time: its row is filled up to there and loading goes on past it.
    EXPECT_EQ(column(0), texts({"D", "C", "B", "A"}));
    EXPECT_EQ(column(1), texts({"下载失败", "已完成", "下载失败", "已完成"}));
    EXPECT_EQ(column(2),
              texts({"", "2020-01-01 00:00:00", "2020-01-01 00:00:00", "2020-01-01 00:00:00"}));
    // mid(1) leaves out row 0, which is D. Its cells from the end time on stay blank even though
    // the record has an end time "e", because filling stopped at the missing start time.
    EXPECT_EQ(column(3).mid(1),
              texts({"2020-01-01 00:10:00", "2020-01-01 00:10:00", "2020-01-01 00:10:00"}));
    EXPECT_EQ(column(4).mid(1), texts({"1.5 KB", "1.5 KB", "1.5 KB"}));
    EXPECT_EQ(cellText(0, 3), QString());
    // A fresh item gives the reference value: the end time keeps that alignment, while state and
    // size are centred.
    const int defaultAlignment = QTableWidgetItem().textAlignment();
    EXPECT_EQ(window->tableWidget->item(1, 3)->textAlignment(), defaultAlignment);
    EXPECT_EQ(window->tableWidget->item(1, 1)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_EQ(window->tableWidget->item(1, 4)->textAlignment(), int(Qt::AlignCenter));

    // The three outcomes of the open column: A's file exists and gets a button, C's path is gone
    // and gets a centred text, B failed and gets neither.
    EXPECT_EQ(buttonText(3, 5), QStringLiteral("打开"));
    EXPECT_EQ(cellText(1, 5), QStringLiteral("文件不存在"));
    EXPECT_EQ(window->tableWidget->item(1, 5)->textAlignment(), int(Qt::AlignCenter));
    // Widget and item are checked separately, because buttonText would return the same empty
    // string for a button without text.
    EXPECT_EQ(window->tableWidget->cellWidget(2, 5), nullptr);
    EXPECT_EQ(window->tableWidget->item(2, 5), nullptr);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(buttonText(row, 6), QStringLiteral("删除"));

    // Buttons of loaded rows wear the row button style too (its fill, right of the margin).
    window->show();
    auto* remove = qobject_cast<QPushButton*>(window->tableWidget->cellWidget(0, 6));
    const QImage image = remove->grab().toImage();
    // The OR forces the alpha byte to opaque, so the comparison rests on the colour alone. The
    // sample lies 3 pixels inside the side margin at half height.
    EXPECT_EQ(
        image.pixel(tomeloom::kDownloadRowButtonSideMargin + 3, image.height() / 2) | 0xff000000u,
        tomeloom::kButtonFill);
}

// Each UTF-16 unit outside printable ASCII as \uXXXX.
std::string escaped(const QString& text) {
    std::string out;
    for (const QChar unit : text) {
        if (unit.unicode() >= 0x20 && unit.unicode() < 0x7f && unit != u'"' && unit != u'\\')
            out += static_cast<char>(unit.unicode());
        else
            out +=
                QStringLiteral("\\u%1").arg(unit.unicode(), 4, 16, QLatin1Char('0')).toStdString();
    }
    return out;
}

// Goes the whole way from a loaded record through two started downloads, one of them finished, to
// the file written at closing. The finished and failed records must be in it and the one still
// downloading must not.
TEST_F(HistoryTest, ClosingWritesFinishedAndFailedRecordsInTheirOrderAsAsciiAndHidesTheFile) {
    // A fixed clock makes the start time of the new downloads predictable: 2020-07-21 09:03:25 in
    // the expected text.
    tomeloom::setClockForTests([] { return QDateTime(QDate(2020, 7, 21), QTime(9, 3, 25)); });
    // A record of another writer: its own member order and an extra member survive.
    writeHistory(R"({"旧\"书": {"novel_name": "旧\"书", "download_flag": 3, "extra": [1, "x"], )"
                 R"("type": "2", "row_num": 4, "novel_url": "u", "novel_source": "s", )"
                 R"("startTime": "t0", "endTime": "t1", "size": "--", "novel_path": "--"}})");
    auto& w = open();
    const QString site = w.source_list->itemText(0);
    // The name is also the record's key, so its backslash, emoji and tab exercise the escaping of
    // keys as well as of values.
    const QString finished = QString::fromUtf8("新\\书\U0001F600\t");
    w.name_input->setText(QStringLiteral("新书"));
    w.search_btn->click();
    showHits({{finished, QStringLiteral("http://x/\"q\""), QStringLiteral("a"), QStringLiteral("b"),
               QStringLiteral("c")},
              {QStringLiteral("未完"), QStringLiteral("http://x/p"), QStringLiteral("a"),
               QStringLiteral("b"), QStringLiteral("c")}});
    // The order of the clicks decides the rows checked below. A new download pushes the earlier
    // ones down by one, so the book in finished ends in row 1 below the other one, and the loaded
    // record's row_num goes from 4 to 6.
    qobject_cast<QPushButton*>(w.searchResultTable->cellWidget(1, 5))->click();
    qobject_cast<QPushButton*>(w.searchResultTable->cellWidget(0, 5))->click();
    ASSERT_TRUE(waitUntil([&] { return w.tableWidget->rowCount() == 3; }));

    // Starts from the record the window made itself, so its start time, address and site are the
    // window's own; only the members that a finished download changes are set here.
    JobMessage done = w.novelDatas[tomeloom::toUtf8(finished)];
    done["download_flag"] = 2;
    done["endTime"] = "2020-07-21 09:05:00";
    done["size"] = "1.5 KB";
    done["novel_path"] = "/nonexistent/新书.txt";
    {
        // The block ends this answerer before the one for the close box is made, whose count of
        // seen boxes must be exactly one.
        BoxAnswerer answerer;
        putResult(done);
        ASSERT_TRUE(waitUntil([&] { return cellText(1, 1) == QStringLiteral("已完成"); }));
    }

    std::vector<std::pair<std::string, platform::FileAttribute>> attributeCalls;
    // Installed only now, so that the recorded calls are those made by closing.
    platform::setFileAttributeObserver(
        [&](const std::filesystem::path& path, platform::FileAttribute attribute) {
            attributeCalls.emplace_back(path.filename().string(), attribute);
        });
    BoxAnswerer answerer(QStringLiteral("确定"));
    EXPECT_TRUE(w.close());
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("关闭提示"));
    EXPECT_EQ(answerer.seen[0].text,
              QStringLiteral("还有1本小说没有下载完成，程序将会在窗口关闭之后继续下载"));

    // The unfinished book is missing, the foreign record keeps its member order and its extra
    // member, and only its row_num has changed.
    const std::string expected =
        R"({"\u65e7\"\u4e66": {"novel_name": "\u65e7\"\u4e66", "download_flag": 3, )"
        R"("extra": [1, "x"], "type": "2", "row_num": 6, "novel_url": "u", "novel_source": "s", )"
        R"("startTime": "t0", "endTime": "t1", "size": "--", "novel_path": "--"}, )"
        R"("\u65b0\\\u4e66\ud83d\ude00\t": {"type": "2", "row_num": 1, "download_flag": 2, )"
        R"("novel_name": "\u65b0\\\u4e66\ud83d\ude00\t", "novel_url": "http://x/\"q\"", )"
        R"("novel_source": ")" +
        escaped(site) +
        R"(", "startTime": "2020-07-21 09:03:25", )"
        R"("endTime": "2020-07-21 09:05:00", "size": "1.5 KB", )"
        R"("novel_path": "/nonexistent/\u65b0\u4e66.txt"}})";
    EXPECT_EQ(testing_support::readFile(QStringLiteral("history.dat")).toStdString(), expected);
    // The attribute goes to normal before the file is replaced and back to hidden afterwards; the
    // order of the two calls is part of the check.
    EXPECT_EQ(attributeCalls, (std::vector<std::pair<std::string, platform::FileAttribute>>{
                                  {"history.dat", platform::FileAttribute::Normal},
                                  {"history.dat", platform::FileAttribute::Hidden}}));
    // A history that could be read is not set aside as a bad copy.
    EXPECT_FALSE(QFile::exists(QStringLiteral("history.dat.bad")));

    // The stop message went to the dispatcher and ended the listener.
    const auto sent = takeDownloadMessages();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), tomeloom::makeStopMessage());
    EXPECT_TRUE(w.listenThread()->wait(5000));
}

TEST_F(HistoryTest, CancelOrEscapeInTheCloseBoxKeepsTheWindowAndSendsAndWritesNothing) {
    writeHistory(QByteArray::fromStdString("{\"P\": " + record("P", 0, 1, "--") + "}"));
    const QByteArray before = testing_support::readFile(QStringLiteral("history.dat"));
    auto& w = open();
    w.show();
    // The in-progress record has no row, so the count in the close box must come from the loaded
    // records and not from the table.
    EXPECT_EQ(w.tableWidget->rowCount(), 0);
    // The first round presses the cancel button, the second sends Escape; both run on the same
    // window, which must come through unchanged.
    for (bool escape : {false, true}) {
        BoxAnswerer answerer(QStringLiteral("取消"), escape);
        EXPECT_FALSE(w.close());
        ASSERT_EQ(answerer.seen.size(), 1u);
        // The loaded in-progress record counts as unfinished.
        EXPECT_EQ(answerer.seen[0].text,
                  QStringLiteral("还有1本小说没有下载完成，程序将会在窗口关闭之后继续下载"));
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(takeDownloadMessages().empty());
        EXPECT_EQ(testing_support::readFile(QStringLiteral("history.dat")), before);
        EXPECT_TRUE(w.listenThread()->isRunning());
    }
    BoxAnswerer answerer(QStringLiteral("确定"));
    EXPECT_TRUE(w.close());
    // Once closing is confirmed, the in-progress record is dropped, and as it was the only one an
    // empty object remains.
    EXPECT_EQ(testing_support::readFile(QStringLiteral("history.dat")), QByteArray("{}"));
}

TEST_F(HistoryTest, AnUnreadableHistoryIsKeptAsBadBeforeItIsReplaced) {
    // An earlier backup is already there, so the test also shows that setting the file aside
    // replaces it.
    testing_support::writeFile(QStringLiteral("history.dat.bad"), "older copy");
    writeHistory("{\"A\": {broken");
    auto& w = open();
    EXPECT_EQ(w.novelDatas, JobMessage::object());
    EXPECT_TRUE(logText().contains(QStringLiteral("history.dat")));
    BoxAnswerer answerer(QStringLiteral("确定"));
    EXPECT_EQ(answerer.seen.size(), 0u);
    EXPECT_TRUE(w.close());
    // With nothing unfinished the box asks the plain question instead of giving a count.
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("你想要关闭窗口吗？"));
    EXPECT_EQ(testing_support::readFile(QStringLiteral("history.dat.bad")),
              QByteArray("{\"A\": {broken"));
    EXPECT_EQ(testing_support::readFile(QStringLiteral("history.dat")), QByteArray("{}"));
    EXPECT_TRUE(logText().contains(QStringLiteral("history.dat.bad")));
}

TEST_F(HistoryTest, AHistoryRemovedWhileRunningIsNotWrittenAgain) {
    auto& w = open();
    // The removal must succeed, so a history.dat is there once the window is open, although this
    // test wrote none.
    ASSERT_TRUE(QFile::remove(QStringLiteral("history.dat")));
    std::vector<platform::FileAttribute> calls;
    platform::setFileAttributeObserver(
        [&](const std::filesystem::path&, platform::FileAttribute attribute) {
            calls.push_back(attribute);
        });
    // Two answers, because the failed write brings up a second box after the close box.
    BoxAnswerer answerer(texts({"确定", "OK"}));
    EXPECT_TRUE(w.close());
    EXPECT_EQ(answerer.seen.size(), 2u);  // the close box, then the one that says why
    // Making the file normal is tried first and fails to lead to a write, so the hidden attribute
    // is never requested.
    EXPECT_EQ(calls, std::vector<platform::FileAttribute>{platform::FileAttribute::Normal});
    EXPECT_FALSE(QFile::exists(QStringLiteral("history.dat")));
    // The temporary file of an interrupted write would show up here too (the window's settings
    // are written beside, whatever became of the history).
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), texts({"settings.ini"}));
}

// A command-line download in the same folder puts its record into the file while the window
// runs; the window's close keeps it, and still leaves out the record the user deleted.
TEST_F(HistoryTest, RecordsAnotherProcessAddedAreKeptAtCloseAndDeletedOnesStayDeleted) {
    // Hides the text-building function of the same name: this one returns a JobMessage. Flag 2
    // marks it finished, so closing does not leave it out as unfinished.
    const auto record = [](const char* name, const char* started) {
        JobMessage r =
            tomeloom::makeDownloadRecord(QString::fromUtf8(name), QStringLiteral("u"),
                                         QStringLiteral("s"), QString::fromUtf8(started));
        r["download_flag"] = 2;
        return r;
    };
    JobMessage start = JobMessage::object();
    start["旧书"] = record("旧书", "2024-01-01 00:00:00");
    start["留下"] = record("留下", "2024-01-02 00:00:00");
    writeHistory(QByteArray::fromStdString(historyText(start)));
    auto& w = open();
    ASSERT_EQ(w.tableWidget->rowCount(), 2);

    QString error;
    // Goes straight to the file, so the open window has not loaded this record. Closing has to
    // keep it although it is not among the window's own, and yet must not bring back the one
    // deleted below.
    ASSERT_TRUE(tomeloom::addHistoryRecord(QStringLiteral("history.dat"),
                                           record("终端", "2024-01-03 00:00:00"), &error))
        << error.toStdString();
    // The newest record is on top: the second row is the first record, "旧书".
    ASSERT_EQ(cellText(1, 0), QStringLiteral("旧书"));
    qobject_cast<QPushButton*>(w.tableWidget->cellWidget(1, 6))->click();

    BoxAnswerer answerer(QStringLiteral("确定"));
    EXPECT_TRUE(w.close());
    const JobMessage written =
        JobMessage::parse(testing_support::readFile(QStringLiteral("history.dat")).toStdString());
    QStringList names;
    for (const auto& [name, value] : written.items())
        names << QString::fromStdString(name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("留下"), QStringLiteral("终端")}));
    // No lock file may stay behind after the added record and the close.
    EXPECT_FALSE(QFile::exists(QStringLiteral("history.dat.lock")));
}

// A full disk stood in for by a file-size limit: POSIX only.
#ifndef _WIN32
// While alive, files of this process cannot grow past `bytes`: writing beyond fails as on a
// full disk.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with "File too large", the reason the test looks for.
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit is lowered; the hard one stays, so an unprivileged process can raise
        // the soft limit again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() {
        // The limit goes back before the handler: in the other order, a write in between could
        // still exceed the limit and end the process.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another instance
    // still relies on them.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit old_{};
    sighandler_t oldHandler_ = nullptr;
};

// Each case makes the write at closing fail in its own way, then checks that the second box names
// the file and the reason, and that history and older backup are as they should be.
TEST_F(HistoryTest, AHistoryThatCannotBeWrittenAtClosingIsShownInABoxAndNoCopyIsLost) {
    // Larger than the "full disk" lets any file grow.
    std::string many = "{";
    // Each record takes more than 200 bytes, so 200 of them exceed 40,000 bytes against a limit of
    // 4096. With flag 3 none is unfinished, so closing leaves none out and the new text is too
    // long as well.
    for (int i = 0; i < 200; ++i)
        many += (i ? ", \"" : "\"") + std::to_string(i) +
                "\": " + record(std::to_string(i), 0, 3, "--");
    many += "}";
    // Broken JSON, and at over 64 KiB too long for its copy to history.dat.bad to be completed
    // under the limit.
    const QByteArray garbage = QByteArray("{\"A\": {broken ") + QByteArray(64 * 1024, 'x');
    struct Case {
        const char* what;
        QByteArray history;
        // Runs between opening and closing the window; an empty function means there is nothing to
        // do.
        std::function<void()> beforeClosing;
        bool fullDisk;
        // Part of the system's error text that the box must contain.
        const char* reason;
        QByteArray historyAfter;  // null: no history.dat
    };
    const Case cases[] = {
        {"removed while running",
         "{}",
         [] { QFile::remove(QStringLiteral("history.dat")); },
         false,
         "No such file",
         {}},
        {"the disk is full",
         QByteArray::fromStdString(many),
         {},
         true,
         "File too large",
         QByteArray::fromStdString(many)},
        {"the disk is full while an unreadable history is set aside",
         garbage,
         {},
         true,
         "history.dat.bad: File too large",
         garbage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeFile(QStringLiteral("history.dat.bad"), "older copy");
        writeHistory(c.history);
        auto& w = open();
        if (c.beforeClosing)
            c.beforeClosing();
        {
            // The limit covers the whole process, so it starts only after the history is written
            // and the window open, and ends with this block, even when an assertion returns early.
            // The 4096 bytes must leave room for settings.ini, which is expected afterwards in
            // these cases too.
            std::optional<FullDisk> full;
            if (c.fullDisk)
                full.emplace(4096);
            BoxAnswerer answerer(texts({"确定", "OK"}));
            EXPECT_TRUE(w.close());
            ASSERT_EQ(answerer.seen.size(), 2u);
            EXPECT_EQ(answerer.seen[1].title, QStringLiteral("提示"));
            const QString text = answerer.seen[1].text;
            EXPECT_TRUE(text.contains(dir.file(QStringLiteral("history.dat"))))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();
        }
        // A null byte array equals an empty one, so for the removed history it is the folder
        // listing below that proves no empty file was left.
        EXPECT_EQ(testing_support::readFile(QStringLiteral("history.dat")), c.historyAfter);
        // The older backup stays until a new one is complete, and no half-made copy is left.
        EXPECT_EQ(testing_support::readFile(QStringLiteral("history.dat.bad")), "older copy");
        // Hidden files are listed too, so a leftover temporary file would show. The list comes
        // sorted by name, which is the order expected here.
        EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden),
                  c.historyAfter.isNull()
                      ? texts({"history.dat.bad", "settings.ini"})
                      : texts({"history.dat", "history.dat.bad", "settings.ini"}));
        window.reset();
    }
}
#endif

}  // namespace
}  // namespace tomeloom_test
