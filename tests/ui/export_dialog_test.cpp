// A finished book exported from its row: the "导出" dialog, its file that follows the format and
// the range, a range refused in the dialog, what the files hold, and exports that leave the
// window's thread free while the store is locked.
#include <zip.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>

#include "store/user_settings.h"
#include "crawler/script_conversion.h"
#include "jobs/export.h"
#include "store/book_store.h"
#include "store/sqlite.h"
#include "tests/ui/window_fixture.h"
#include "ui/export_dialog.h"

namespace tomeloom_test {
namespace {

using tomeloom::BookFormat;
using tomeloom::ChapterRange;
using tomeloom::ExportDialog;

// The history JSON in openWithBook() spells out the same name, site and address, and defaultPath()
// builds the expected files from them, so a change here has to be made there too.
const QString kName = QStringLiteral("书");
const QString kSite = QStringLiteral("s");
const QString kUrl = QStringLiteral("http://x/书");

// Every xhtml page of an EPUB, one after the other.
QString epubPages(const QString& path) {
    // Returns an empty string when the archive does not open. The failure is recorded without
    // ending the test, so the caller's checks still run on the empty text.
    QString pages;
    int code = 0;
    zip_t* zip = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &code);
    if (!zip) {
        ADD_FAILURE() << "not a zip file: " << path.toStdString();
        return pages;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
        if (!QString::fromUtf8(stat.name).endsWith(QLatin1String(".xhtml")))
            continue;
        // stat.size is the uncompressed size, so one read into a buffer of that length takes the
        // whole page.
        QByteArray bytes(static_cast<int>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        pages += QString::fromUtf8(bytes);
    }
    zip_discard(zip);
    return pages;
}

// Each test starts with openWithBook(), which fills the store and the history before it opens the
// window. From there choose() drives the row's menu, openDialog() waits for the dialog, part()
// finds its widgets by object name, and confirm() inside boxAfter() runs an export to its message
// box.
class ExportDialogTest : public WindowTest {
protected:
    // The book of four chapters as its download left it in the store, and its finished row.
    tomeloom::MyMainWindow& openWithBook() {
        QDir().mkpath(QStringLiteral("novels"));
        {
            // The inner scope destroys this store object before the window opens, so the window
            // does not share the book with a second open store.
            tomeloom::store::BookStore books(tomeloom::store::BookStore::defaultPath());
            const qint64 book = books.openBook(kSite, kUrl, kName, QStringLiteral("作者"));
            std::vector<tomeloom::store::ChapterLink> links;
            for (int n = 1; n <= 4; ++n)
                links.push_back({n, QStringLiteral("http://x/%1.html").arg(n),
                                 QStringLiteral("第%1章 头发").arg(n)});
            books.setIndex(book, links, tomeloom::store::BookStore::Index::Replace);
            // Each text ends in its chapter's number, so a test can tell which chapters an export
            // holds: chapter 2 reads "太后的头发很干燥。2".
            for (int n = 1; n <= 4; ++n)
                books.chapterFetched(book, n, QStringLiteral("第%1章 头发").arg(n),
                                     QStringLiteral("太后的头发很干燥。%1").arg(n));
            books.flush();
        }
        writeHistory(
            "{\"书\": {\"type\": \"2\", \"row_num\": 0, \"download_flag\": 2, \"novel_name\": "
            "\"书\", \"novel_url\": \"http://x/书\", \"novel_source\": \"s\", \"startTime\": "
            "\"2020-01-01 00:00:00\", \"endTime\": \"2020-01-01 00:10:00\", \"size\": \"--\", "
            "\"novel_path\": \"--\"}}");
        auto& w = open();
        w.resize(1000, 600);
        w.show();
        // The window has to be really on screen: a child's isVisible() is true only when its
        // parents are shown, and choose() needs a laid-out row to aim at.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }
    // Picks `choice` in the first row's right-click menu.
    void choose(const QString& choice) {
        // The timer is set before the signal because the menu is expected to hold the emit below
        // in its own event loop. The callback works on the open menu from inside that loop, and
        // `chosen` is settled when the emit returns.
        bool chosen = false;
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                if (action->text() == choice) {
                    // Set before the click, so whatever the action starts cannot delay it.
                    chosen = true;
                    QTest::mouseClick(menu, Qt::LeftButton, {},
                                      menu->actionGeometry(action).center());
                    return;
                }
            // With no such entry the menu is closed, so the emit returns and the check at the end
            // names the missing choice instead of the test hanging.
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        const QTableWidget* table = window->tableWidget;
        // The position is the centre of the first row's first cell, in the viewport's coordinates.
        emit window->tableWidget->customContextMenuRequested(
            table->visualRect(table->model()->index(0, 0)).center());
        EXPECT_TRUE(chosen) << choice.toStdString();
    }
    ExportDialog* openDialog() {
        choose(QStringLiteral("导出…"));
        ExportDialog* dialog = nullptr;
        // A dialog closed a moment ago may still be a child of the window, so the search is
        // repeated until the one found is visible. On a timeout the result can be null, which
        // callers check.
        EXPECT_TRUE(waitUntil([&] {
            dialog = window->findChild<ExportDialog*>();
            return dialog && dialog->isVisible();
        }));
        return dialog;
    }
    template <typename Widget>
    static Widget* part(QWidget* dialog, const char* name) {
        // A null name becomes a null QString, which findChild() takes as any name. confirm() uses
        // this to find the button box by its type alone.
        auto* found = dialog->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void confirm(QWidget* dialog) {
        for (QAbstractButton* button : part<QDialogButtonBox>(dialog, nullptr)->buttons())
            if (button->text() == QStringLiteral("确定"))
                button->click();
    }
    // The expected path comes from the program's own exportFilePath(), so the tests check that the
    // dialog agrees with it, not how a file is named. An empty range means the whole book; any
    // other must parse, since the result is dereferenced unchecked.
    static QString defaultPath(BookFormat format, const QString& range = QString()) {
        return tomeloom::exportFilePath(
            kName, kSite, kUrl, format,
            range.isEmpty() ? ChapterRange() : *ChapterRange::parse(range));
    }
    // The one box told after `act`.
    SeenBox boxAfter(const std::function<void()>& act) {
        // The answerer has to exist before `act` runs, as a box may come up during it.
        BoxAnswerer answerer;
        act();
        EXPECT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }, 20000));
        // A short extra wait lets an unwanted second box appear before the count is checked.
        QTest::qWait(30);
        EXPECT_EQ(answerer.seen.size(), 1u);
        return answerer.seen.empty() ? SeenBox() : answerer.seen[0];
    }
    // Looked up afresh at each call; the result is null while the status bar has no such label.
    QLabel* exportStatus() {
        return window->statusbar->findChild<QLabel*>(QStringLiteral("exportStatus"));
    }
};

TEST_F(ExportDialogTest, TheFileFollowsFormatAndRangeUntilTheUserChoosesOne) {
    // Saved before the window opens, so the dialog is expected to start with this conversion
    // chosen.
    tomeloom::UserSettings settings;
    settings.conversion = QStringLiteral("s2hk");
    ASSERT_TRUE(tomeloom::saveUserSettings(settings));
    openWithBook();
    ExportDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("导出"));
    auto* format = part<QComboBox>(dialog, "exportFormat");
    auto* range = part<QLineEdit>(dialog, "exportRange");
    auto* path = part<QLineEdit>(dialog, "exportPath");
    auto* conversion = part<QComboBox>(dialog, "exportConversion");
    EXPECT_EQ(range->placeholderText(), QStringLiteral("全部"));

    // The order matters as well as the words: other tests pick index 0 to mean no conversion.
    QStringList captions;
    for (int i = 0; i < conversion->count(); ++i)
        captions << conversion->itemText(i);
    EXPECT_EQ(captions,
              texts({"不转换", "简→繁", "繁→简", "简→繁（台湾）", "繁（台湾）→简", "简→繁（香港）",
                     "繁（香港）→简", "简→繁（台湾用词）", "繁（台湾用词）→简"}));
    if (tomeloom::scriptConversionBuiltIn()) {
        EXPECT_TRUE(conversion->isEnabled());
        EXPECT_EQ(conversion->currentData().toString(), QStringLiteral("s2hk"));
    } else {
        EXPECT_FALSE(conversion->isEnabled());
        EXPECT_FALSE(conversion->toolTip().isEmpty());
        EXPECT_EQ(conversion->currentData().toString(), QStringLiteral("none"));
    }

    EXPECT_EQ(path->text(), defaultPath(BookFormat::Text));
    format->setCurrentIndex(format->findText(QStringLiteral("EPUB")));
    EXPECT_EQ(path->text(), defaultPath(BookFormat::Epub));
    QTest::keyClicks(range, QStringLiteral("2-3"));
    EXPECT_EQ(path->text(), defaultPath(BookFormat::Epub, QStringLiteral("2-3")));
    // Shows that the range changes the path at all; without this the check above would also pass
    // if exportFilePath() ignored it.
    EXPECT_NE(path->text(), defaultPath(BookFormat::Epub));
    // Half a range moves nothing; the full-width dash a Chinese keyboard types is a dash.
    range->clear();
    // The range was cleared first, which brings back the whole book's path, so that is what an
    // unfinished "2，" has to leave in place.
    range->setText(QStringLiteral("2，"));
    EXPECT_EQ(path->text(), defaultPath(BookFormat::Epub));
    range->setText(QStringLiteral("5－"));
    // The book has four chapters, yet "5-" moves the path: the dialog follows what parses, not
    // what the store holds.
    EXPECT_EQ(path->text(), defaultPath(BookFormat::Epub, QStringLiteral("5-")));
    format->setCurrentIndex(format->findText(QStringLiteral("TXT")));
    EXPECT_EQ(path->text(), defaultPath(BookFormat::Text, QStringLiteral("5-")));

    // A file the user typed stays theirs.
    QTest::keyClicks(path, QStringLiteral("x"));
    // The "x" came as a key click because setText() does not emit QLineEdit's textEdited. Both
    // format and range change below, and neither may replace the typed path.
    const QString typed = path->text();
    format->setCurrentIndex(format->findText(QStringLiteral("EPUB")));
    range->setText(QStringLiteral("1"));
    EXPECT_EQ(path->text(), typed);
    dialog->reject();
}

TEST_F(ExportDialogTest, ABadRangeKeepsTheDialogOpenWithItsProblemAndExportsNothing) {
    openWithBook();
    // A QPointer turns null if the dialog is deleted, so the loop can check that a refused range
    // did not destroy it.
    QPointer<ExportDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto* range = part<QLineEdit>(dialog, "exportRange");
    auto* problem = part<QLabel>(dialog, "exportProblem");
    EXPECT_FALSE(problem->isVisible());
    BoxAnswerer answerer;
    // A reversed range, a chapter zero, letters, and an empty item between commas.
    for (const char* bad : {"3-1", "0", "a-b", "2,,3"}) {
        SCOPED_TRACE(bad);
        range->setText(QString::fromUtf8(bad));
        QString expected;
        // The parser's own message is the text the label must show.
        ASSERT_FALSE(ChapterRange::parse(range->text(), &expected));
        confirm(dialog);
        // Gives a dialog that wrongly accepted the range time to close before it is looked at.
        QTest::qWait(50);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(), expected);
    }
    // Mending the range takes the problem away.
    range->setText(QStringLiteral("2"));
    EXPECT_FALSE(problem->isVisible());
    dialog->reject();
    QTest::qWait(100);
    EXPECT_TRUE(answerer.seen.empty());
    EXPECT_EQ(QDir(QStringLiteral("novels"))
                  .entryList({QStringLiteral("*.txt"), QStringLiteral("*.epub")}, QDir::Files),
              QStringList());
}

TEST_F(ExportDialogTest, ATextRangeHoldsExactlyThoseChapters) {
    openWithBook();
    ExportDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Index 0 is "不转换", so the file keeps the simplified text whatever the settings say.
    part<QComboBox>(dialog, "exportConversion")->setCurrentIndex(0);
    QTest::keyClicks(part<QLineEdit>(dialog, "exportRange"), QStringLiteral("2-3"));
    const QString path = defaultPath(BookFormat::Text, QStringLiteral("2-3"));
    const SeenBox box = boxAfter([&] { confirm(dialog); });
    EXPECT_EQ(box.title, QStringLiteral("提示"));
    EXPECT_EQ(box.text, QStringLiteral("书导出完成：") + path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is opened without QIODevice::Text, so the "\r\n" line ends are compared as written.
    // Chapters 1 and 4 must be absent.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("\r\n第2章 头发\r\n太后的头发很干燥。2\r\n"
                             "\r\n第3章 头发\r\n太后的头发很干燥。3\r\n"));
    // The whole book's own file is not made by a part of it.
    EXPECT_FALSE(QFileInfo::exists(defaultPath(BookFormat::Text)));

    // A range the store has nothing of is told as the export's failure.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // "9-" is a valid range, so the dialog lets it through; only the export finds that the store
    // ends at chapter 4.
    part<QLineEdit>(dialog, "exportRange")->setText(QStringLiteral("9-"));
    const SeenBox failed = boxAfter([&] { confirm(dialog); });
    EXPECT_EQ(failed.text, QStringLiteral("书导出失败：书库中没有第 9- 章的内容"));
}

TEST_F(ExportDialogTest, AnEpubExportedAsTraditionalHasConvertedText) {
    if (!tomeloom::scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    openWithBook();
    ExportDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    auto* format = part<QComboBox>(dialog, "exportFormat");
    format->setCurrentIndex(format->findText(QStringLiteral("EPUB")));
    auto* conversion = part<QComboBox>(dialog, "exportConversion");
    conversion->setCurrentIndex(conversion->findData(QStringLiteral("s2t")));
    // Nothing in this test makes the "elsewhere" folder, so the export has to.
    const QString path = dir.file(QStringLiteral("elsewhere/traditional.epub"));
    QLineEdit* target = part<QLineEdit>(dialog, "exportPath");
    target->clear();
    QTest::keyClicks(target, path);
    const SeenBox box = boxAfter([&] { confirm(dialog); });
    EXPECT_EQ(box.text, QStringLiteral("书导出完成：") + path);
    const QString pages = epubPages(path);
    // The conversion must go by words, not single characters: 发 becomes 髮 and 干 becomes 乾 here,
    // while the 后 of 太后 stays.
    EXPECT_TRUE(pages.contains(QStringLiteral("太后的頭髮很乾燥。4"))) << pages.toStdString();
    // 头发 is in the headings as well as the text, so this covers both. It would also pass on empty
    // pages, which the check above rules out.
    EXPECT_FALSE(pages.contains(QStringLiteral("头发")));
    EXPECT_FALSE(QFileInfo::exists(defaultPath(BookFormat::Epub)));
}

TEST_F(ExportDialogTest, AnExportLeavesTheWindowFreeWhileTheStoreIsLocked) {
    openWithBook();
    // A download's write transaction, as the export finds it.
    tomeloom::store::Connection writer(tomeloom::store::BookStore::defaultPath());
    // IMMEDIATE takes SQLite's write lock at once instead of at the first write, so the store is
    // locked before the export starts.
    writer.exec("BEGIN IMMEDIATE");
    BoxAnswerer answerer;
    choose(QStringLiteral("导出 EPUB"));
    bool ticked = false;
    // The tick needs this thread's event loop, so it comes in time only if the export does not
    // block it.
    QTimer::singleShot(100, [&] { ticked = true; });
    ASSERT_TRUE(waitUntil([&] { return ticked; }, 3000));
    // The timer came while the export still waits for the store: it runs elsewhere.
    EXPECT_TRUE(answerer.seen.empty());
    ASSERT_NE(exportStatus(), nullptr);
    EXPECT_TRUE(exportStatus()->isVisible());
    EXPECT_EQ(exportStatus()->text(), QStringLiteral("导出中…：书"));

    // A second export of the book is refused while the first runs.
    choose(QStringLiteral("导出 EPUB"));
    // The first export is still held by the lock, so the refusal is box 0 and the first export's
    // result will be box 1.
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("书正在导出，请等这次导出完成后再导出"));

    writer.exec("ROLLBACK");
    const QString path = defaultPath(BookFormat::Epub);
    ASSERT_TRUE(waitUntil([&] { return answerer.seen.size() == 2; }, 20000));
    EXPECT_EQ(answerer.seen[1].title, QStringLiteral("提示"));
    EXPECT_EQ(answerer.seen[1].text, QStringLiteral("书已导出为 EPUB：\n") + path);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(exportStatus()->isVisible());
}

TEST_F(ExportDialogTest, TheWindowsEndWaitsForARunningExport) {
    openWithBook();
    const QString path = defaultPath(BookFormat::Text);
    // Old content at the target lets the last check tell a finished export from a file that was
    // merely there.
    testing_support::writeFile(path, "older");
    tomeloom::store::Connection writer(tomeloom::store::BookStore::defaultPath());
    writer.exec("BEGIN IMMEDIATE");
    ExportDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    part<QComboBox>(dialog, "exportConversion")->setCurrentIndex(0);
    confirm(dialog);
    // Waits until the export has really started, so that the window's end meets it running.
    ASSERT_TRUE(waitUntil([&] { return exportStatus() && exportStatus()->isVisible(); }));
    // The download lets go of the store a while after the window is gone.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer.exec("ROLLBACK");
    });
    // This thread is held here until the export ends, which is why the rollback has to come from
    // another one.
    window.reset();
    // Joined before the ASSERT below, which can leave the test early: destroying a std::thread
    // that is still joinable ends the program.
    release.join();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("\r\n第1章 头发\r\n太后的头发很干燥。1\r\n"));
}

}  // namespace
}  // namespace tomeloom_test
