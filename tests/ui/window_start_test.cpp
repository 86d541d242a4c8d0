// What the window process sets up around showing its window.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QMessageBox>
#include <QPushButton>
#include <optional>
#include <utility>

#include "ui/qt_translation.h"
#include "ui/window_start.h"

namespace {

const char* const kVariable = "QT_XCB_GL_INTEGRATION";

std::optional<QByteArray> current() {
    if (!qEnvironmentVariableIsSet(kVariable))
        return std::nullopt;
    return qgetenv(kVariable);
}

void setTo(const std::optional<QByteArray>& value) {
    if (value)
        qputenv(kVariable, *value);
    else
        qunsetenv(kVariable);
}

}  // namespace

// Windows are made without OpenGL only while the guard lives, so that nothing the window starts
// later inherits it, and never against an integration the user chose.
TEST(WindowsWithoutOpenGl, OnlyWhileItLivesAndNeverOverTheUsersChoice) {
    struct Case {
        const char* name;
        std::optional<QByteArray> before;
        QByteArray during;
    };
    const Case cases[] = {
        {"nothing chosen", std::nullopt, "none"},
        {"the user's own", QByteArray("glx"), "glx"},
        {"chosen empty", QByteArray(""), ""},
    };
    const std::optional<QByteArray> outside = current();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTo(c.before);
        // Some systems cannot hold an empty variable: setting one removes it, and the user has no
        // such choice to keep.
        if (current() != c.before)
            continue;
        {
            const tomeloom::WindowsWithoutOpenGl guard;
            EXPECT_EQ(current(), std::optional<QByteArray>(c.during));
        }
        EXPECT_EQ(current(), c.before);
    }
    setTo(outside);
}

// Qt's own buttons in the window's language while the window's translation lives, and Qt's
// English again once it has gone, so that nothing outlives the window that installed it.
TEST(QtChineseTranslation, StandardButtonsReadInChinese) {
    const auto buttons = [] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("文字"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        return std::make_pair(box.button(QMessageBox::Ok)->text(),
                              box.button(QMessageBox::Cancel)->text());
    };
    {
        const tomeloom::QtChineseTranslation translation;
#ifdef _WIN32
        // The Windows tests run beside Qt's DLLs, not from the zip that carries the file.
        if (!translation.installed())
            GTEST_SKIP() << "no qtbase_zh_CN.qm beside this Qt";
#endif
        ASSERT_TRUE(translation.installed())
            << "qtbase_zh_CN.qm missing (qttranslations5-l10n, scripts/install-deps.sh)";
        EXPECT_EQ(buttons(), std::make_pair(QStringLiteral("确定"), QStringLiteral("取消")));
    }
    EXPECT_NE(buttons().first, QStringLiteral("确定"));
}
