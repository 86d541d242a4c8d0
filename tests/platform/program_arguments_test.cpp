#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

// Characters outside every ANSI code page (the Chinese one, 936, included) must reach the program
// whole: a program reading them through the code page gets "?" in their place.
TEST(ProgramArguments, ArgumentsArriveAsUtf8WhateverTheCodePage) {
    const QStringList arguments = {
        QStringLiteral("斗罗大陆"),
        QStringLiteral("𠀀 emoji 😀 ü"),
        QStringLiteral("ipc://C:\\Users\\张伟\\AppData\\Local\\Temp\\tomeloom-x\\q"),
        QStringLiteral("quote \" and back\\slash\\"),
    };
    QProcess child;
    child.start(QStringLiteral(PROGRAM_ARGUMENTS_ECHO), arguments);
    ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
    EXPECT_EQ(child.exitCode(), 0);
    const QString got = QString::fromUtf8(child.readAllStandardOutput());
    const QString expected = arguments.join(QLatin1Char('\n')) + QLatin1Char('\n');
    EXPECT_EQ(got.toStdString(), expected.toStdString());
}
