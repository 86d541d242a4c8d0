// The opener of text files on this system, replaced by small scripts on PATH.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/text_editor.h"

namespace {

// Puts `dir` first on PATH for the life of the object, whatever the test's outcome.
class PathFirst {
public:
    explicit PathFirst(const QString& dir) : saved_(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(dir) + ':' + saved_);
    }
    ~PathFirst() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

}  // namespace

TEST(TextEditor, TheOpenersFailureIsReported) {
    struct Case {
        const char* script;  // body of the opener, or nullptr for no opener at all
        bool ok;
        const char* errorHas;
    };
    const Case cases[] = {
        {"exit 0", true, ""},
        {"exit 3", false, "status 3"},
        {"kill -9 $$", false, "signal 9"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a b.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const PathFirst path(bin);
    for (const Case& c : cases) {
        QFile opener(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file must reach the opener as one argument.
        opener.write(QByteArray("#!/bin/sh\n[ \"$#\" = 1 ] && [ -f \"$1\" ] || exit 99\n") +
                     c.script + "\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::string error;
        EXPECT_EQ(platform::runTextEditor(file.toStdString(), &error), c.ok) << c.script;
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.script << ": " << error;
    }
}
