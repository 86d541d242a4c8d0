#include "store/book_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "tests/testing/temp_dir.h"

using testing_support::readFile;
using testing_support::TempCurrentDir;
using testing_support::writeFile;
using tomeloom::AtomicFileWriter;

namespace {

// Every entry of the folder but the ones named: what a write left behind.
QStringList leftovers(const QString& folder, const QStringList& expected) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : expected)
        names.removeAll(name);
    return names;
}

struct WriteCase {
    const char* name;
    // Writes through the writer; true when the file is meant to be replaced.
    std::function<bool(AtomicFileWriter&)> write;
};

}  // namespace

// Whatever way a write ends, the file holds either its old bytes or all the new ones, and no
// temporary file stays beside it.
TEST(AtomicFileWriter, AFileIsReplacedWholeOrNotAtAllAndNoTemporaryStays) {
    const WriteCase cases[] = {
        {"committed",
         [](AtomicFileWriter& w) {
             return w.open() && w.write("new ") && w.write("bytes") && w.commit();
         }},
        {"given up before commit",
         [](AtomicFileWriter& w) { return !(w.open() && w.write("half")); }},
        {"written by another at the temporary path",
         [](AtomicFileWriter& w) {
             writeFile(w.temporaryPath(), "new bytes");
             return w.commit();
         }},
        {"temporary path handed out, nothing written there",
         [](AtomicFileWriter& w) {
             (void)w.temporaryPath();
             EXPECT_FALSE(w.commit());
             EXPECT_FALSE(w.problem().isEmpty());
             return false;
         }},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempCurrentDir dir;
        const QString path = dir.file(QStringLiteral("书.txt"));
        writeFile(path, "old");
        bool replaced = false;
        {
            AtomicFileWriter writer(path);
            replaced = c.write(writer);
        }
        EXPECT_EQ(readFile(path), replaced ? QByteArray("new bytes") : QByteArray("old"));
        EXPECT_EQ(leftovers(dir.path(), {QStringLiteral("书.txt")}), QStringList());
    }
}

// A place that cannot take the file (a folder stands there) says why, keeps what is there and
// leaves no temporary file.
TEST(AtomicFileWriter, ARenameThatFailsSaysWhyAndLeavesNothingBehind) {
    TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    QString problem;
    EXPECT_FALSE(tomeloom::writeFileAtomically(path, "bytes", &problem));
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
    EXPECT_EQ(leftovers(dir.path(), {QStringLiteral("taken")}), QStringList());

    EXPECT_TRUE(tomeloom::writeFileAtomically(dir.file(QStringLiteral("free")), "bytes"));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("free"))), QByteArray("bytes"));
}

// The probe a download makes before it fetches a page leaves the folder as it found it.
TEST(AtomicFileWriter, TheWriteProbeLeavesTheFolderAsItWas) {
    TempCurrentDir dir;
    EXPECT_EQ(tomeloom::fileWriteProblem(dir.file(QStringLiteral("书.txt"))), QString());
    EXPECT_EQ(leftovers(dir.path(), {}), QStringList());
    EXPECT_FALSE(tomeloom::fileWriteProblem(dir.file(QStringLiteral("missing/书.txt"))).isEmpty());
}
