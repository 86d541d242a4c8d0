// What the window process sets up around showing its window.
#include <gtest/gtest.h>

#include <QByteArray>
#include <optional>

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
