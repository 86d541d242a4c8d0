// "设置" offscreen: every field reaches settings.ini through 确定 and comes back on reopening,
// 取消 leaves the file as it was, a file that cannot be written is told, and the proxy's password
// goes to the dispatcher alone: never into settings.ini, the log or the history.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>

#include "protocol/proxy_password_message.h"
#include "store/user_settings.h"
#include "tests/testing/temp_dir.h"
#include "tests/ui/window_fixture.h"
#include "ui/my_main_window.h"
#include "ui/settings_dialog.h"

using tomeloom::ProxyKind;
using tomeloom::SettingsDialog;
using tomeloom::UserSettings;
using tomeloom_test::BoxAnswerer;
using tomeloom_test::WindowTest;

namespace {

template <class Widget>
Widget* field(QWidget& dialog, const char* name) {
    auto* found = dialog.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Chinese text comes as an input method commits it; keys would only carry ASCII.
void typeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

void setNumber(QSpinBox* box, int value) {
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    box->interpretText();
}

void choose(QComboBox* box, const QString& caption) {
    const int at = box->findText(caption);
    ASSERT_GE(at, 0) << caption.toStdString();
    box->setCurrentIndex(at);
}

// On its box: a row's check box is wider than its caption, and its middle may be empty.
void tick(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

void press(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(field<QDialogButtonBox>(dialog, "buttons")->button(which), Qt::LeftButton);
}

// Fills every field as a user would, with values none of which is a default.
void fillEveryField(QDialog& dialog) {
    typeInto(field<QLineEdit>(dialog, "books_folder"), QStringLiteral("我的书"));
    choose(field<QComboBox>(dialog, "proxy_kind"), QStringLiteral("SOCKS5"));
    typeInto(field<QLineEdit>(dialog, "proxy_host"), QStringLiteral("127.0.0.1"));
    setNumber(field<QSpinBox>(dialog, "proxy_port"), 1080);
    typeInto(field<QLineEdit>(dialog, "proxy_user"), QStringLiteral("读者"));
    typeInto(field<QLineEdit>(dialog, "proxy_password"), QStringLiteral("口令-xyzzy"));
    setNumber(field<QSpinBox>(dialog, "concurrency"), 2);
    setNumber(field<QSpinBox>(dialog, "delay_ms"), 750);
    choose(field<QComboBox>(dialog, "conversion"), QStringLiteral("繁（台湾用词）→简"));
    tick(field<QCheckBox>(dialog, "txt_header"));
    tick(field<QCheckBox>(dialog, "also_epub"));
    setNumber(field<QSpinBox>(dialog, "update_every_minutes"), 45);
    tick(field<QCheckBox>(dialog, "search_both_scripts"));
}

UserSettings everyFieldFilled() {
    UserSettings s;
    s.booksFolder = QStringLiteral("我的书");
    s.proxy = {ProxyKind::Socks5, QStringLiteral("127.0.0.1"), 1080, QStringLiteral("读者")};
    s.paceConcurrency = 2;
    s.paceDelayMs = 750;
    s.conversion = QStringLiteral("tw2sp");
    s.txtHeader = true;
    s.alsoEpub = true;
    s.updateEveryMinutes = 45;
    s.searchBothScripts = true;
    return s;
}

TEST(SettingsDialog, OkSavesEveryFieldAndReopeningShowsThemCancelLeavesTheFile) {
    testing_support::TempCurrentDir dir;
    const QString path = tomeloom::settingsFilePath();
    {
        SettingsDialog dialog(tomeloom::loadUserSettings(), QString());
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("设置"));
        dialog.show();
        fillEveryField(dialog);
        EXPECT_EQ(field<QLineEdit>(dialog, "proxy_password")->echoMode(), QLineEdit::Password);
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.password(), QStringLiteral("口令-xyzzy"));
    }
    EXPECT_EQ(tomeloom::loadUserSettings(path), everyFieldFilled());
    const QByteArray saved = testing_support::readFile(path);
    EXPECT_FALSE(saved.contains("xyzzy")) << saved.toStdString();

    // Reopened: the fields show what was saved; changed and cancelled, the file stays.
    SettingsDialog again(tomeloom::loadUserSettings(), QString());
    again.show();
    EXPECT_EQ(again.settings(), everyFieldFilled());
    EXPECT_EQ(field<QComboBox>(again, "conversion")->currentText(),
              QStringLiteral("繁（台湾用词）→简"));
    EXPECT_TRUE(field<QLineEdit>(again, "proxy_host")->isEnabled());
    typeInto(field<QLineEdit>(again, "books_folder"), QStringLiteral("别处"));
    choose(field<QComboBox>(again, "proxy_kind"), QStringLiteral("无"));
    EXPECT_FALSE(field<QLineEdit>(again, "proxy_host")->isEnabled());
    press(again, QDialogButtonBox::Cancel);
    EXPECT_EQ(again.result(), QDialog::Rejected);
    EXPECT_EQ(testing_support::readFile(path), saved);
}

TEST(SettingsDialog, AFileThatCannotBeWrittenIsToldAndTheDialogStaysOpen) {
    testing_support::TempCurrentDir dir;
    // A folder where the file should be: nothing can write it.
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("settings.ini"))));
    SettingsDialog dialog(UserSettings{}, QString());
    dialog.show();
    tick(field<QCheckBox>(dialog, "also_epub"));
    BoxAnswerer answerer;
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_TRUE(answerer.seen.front().text.startsWith(QStringLiteral("设置未能保存")))
        << answerer.seen.front().text.toStdString();
    EXPECT_TRUE(dialog.isVisible());
}

// An own proxy without host or port would fall back on reading; the dialog asks for them.
TEST(SettingsDialog, AnOwnProxyNeedsItsHostAndPort) {
    testing_support::TempCurrentDir dir;
    SettingsDialog dialog(UserSettings{}, QString());
    dialog.show();
    choose(field<QComboBox>(dialog, "proxy_kind"), QStringLiteral("HTTP"));
    BoxAnswerer answerer;
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(QFile::exists(tomeloom::settingsFilePath()));
}

class SettingsFromTheWindow : public WindowTest {};

// The window's "设置" button: the password given in the dialog goes to the dispatcher in a
// message of its own, and nowhere else; given again unchanged, it is not sent again.
TEST_F(SettingsFromTheWindow, ThePasswordGoesToTheDispatcherAndIntoNoFile) {
    tomeloom::MyMainWindow& shown = open();
    takeDownloadMessages();
    auto* button = shown.findChild<QPushButton*>(QStringLiteral("settings_btn"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("设置"));
    for (int round = 0; round < 2; ++round) {
        bool filled = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            if (round == 0)
                fillEveryField(*dialog);
            filled = true;
            press(*dialog, QDialogButtonBox::Ok);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(filled);
    }
    const std::vector<tomeloom::JobMessage> sent = takeDownloadMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(tomeloom::messageType(sent.front()), QLatin1String(tomeloom::kTypeProxyPassword));
    EXPECT_EQ(tomeloom::proxyPasswordOf(sent.front()), QStringLiteral("口令-xyzzy"));
    EXPECT_EQ(tomeloom::loadUserSettings(), everyFieldFilled());
    window.reset();
    for (const QString& name : {QStringLiteral("settings.ini"), QStringLiteral("history.dat")})
        EXPECT_FALSE(testing_support::readFile(dir.file(name)).contains("xyzzy"))
            << name.toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("xyzzy")));
}

}  // namespace
