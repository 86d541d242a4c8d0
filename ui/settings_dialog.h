#pragma once
// "设置": what the user chooses for the whole program, saved in settings.ini by 确定 and left as
// it was by 取消. The proxy's password is no setting: the dialog hands it back to the window,
// which keeps it in memory for this run and gives it to the jobs (see proxy_password_message.h).
//
//     SettingsDialog dialog(loadUserSettings(), password, this);
//     if (dialog.exec() == QDialog::Accepted)
//         password = dialog.password();
#include <QDialog>

#include "store/user_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tomeloom {

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(const UserSettings& settings, const QString& password, QWidget* parent = nullptr,
                   QString path = settingsFilePath());

    // What the fields say now.
    UserSettings settings() const;
    QString password() const;

public slots:
    // Saves and closes; a file that cannot be written is told in a box and the dialog stays.
    void accept() override;

private:
    void chooseFolder();
    void showProxyFields();

    QString path_;
    // Settings the dialog has no field for (none yet) go back as they came.
    UserSettings original_;
    QLineEdit* booksFolder_ = nullptr;
    QComboBox* proxyKind_ = nullptr;
    QLineEdit* proxyHost_ = nullptr;
    QSpinBox* proxyPort_ = nullptr;
    QLineEdit* proxyUser_ = nullptr;
    QLineEdit* proxyPassword_ = nullptr;
    QSpinBox* concurrency_ = nullptr;
    QSpinBox* delayMs_ = nullptr;
    QComboBox* conversion_ = nullptr;
    QCheckBox* txtHeader_ = nullptr;
    QCheckBox* alsoEpub_ = nullptr;
    QCheckBox* bothScripts_ = nullptr;
    QSpinBox* updateMinutes_ = nullptr;
};

}  // namespace tomeloom
