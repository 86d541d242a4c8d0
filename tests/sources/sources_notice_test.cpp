// The box at start that names what of "sources.json" was skipped.
#include "ui/sources_notice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

// The first call, with no problems, must leave the window without any child box. That makes the
// later count of one mean that two problems share a single box, not that each got its own.
TEST(SourcesNotice, OneBoxNamesEverySkippedRowAndNoneWhenAllIsWell) {
    QWidget window;
    EXPECT_EQ(tomeloom::showSourcesProblems(&window, {}), nullptr);
    EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty());

    const QStringList problems = {QStringLiteral("网站“求书网”的字段 isByte：类型不对"),
                                  QStringLiteral("网站“顶点小说”的字段 s_url_xpath：无法编译")};
    QMessageBox* box = tomeloom::showSourcesProblems(&window, problems);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(window.findChildren<QMessageBox*>().size(), 1);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
    for (const QString& problem : problems)
        EXPECT_TRUE(box->text().contains(problem)) << problem.toStdString();
    box->close();
}

int main(int argc, char** argv) {
    // A platform already named in the environment wins; otherwise the test needs no display. This
    // has to happen before QApplication is constructed, because that is when Qt picks its platform
    // plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
