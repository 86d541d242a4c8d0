/*
 * Builds the settings form from a UserSettings value, and reads the widgets back into one when
 * asked. The widgets hold the state while the dialog is open: settings() collects them over a copy
 * of the values passed in, and accept() checks that collection, writes it to `path_` and only then
 * closes. The combo boxes carry the stored value as item data beside the caption, so reading back
 * never depends on the wording shown. The proxy password takes a separate way, in through the
 * constructor and out through password().
 */
#include "ui/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tomeloom {
namespace {

// The bounds loadUserSettings() accepts, so that nothing the dialog saves falls back on reading.
constexpr int kMostAtOnce = 64;
constexpr int kLongestDelayMs = 600000;
// One week, 10080 minutes.
constexpr int kLongestUpdateGapMinutes = 7 * 24 * 60;

// The range has to be set before the value: a new QSpinBox ends at 99, so a delay of 500 set first
// would be cut to 99. A value outside the given range is moved to its nearest end.
QSpinBox* spinBox(int least, int most, int value, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(least, most);
    box->setValue(value);
    return box;
}

}  // namespace

// `original_` keeps the settings as they came, as the base settings() starts from. The widgets are
// owned by their parents and go with the dialog.
SettingsDialog::SettingsDialog(const UserSettings& settings, const QString& password,
                               QWidget* parent, QString path)
    : QDialog(parent), path_(std::move(path)), original_(settings) {
    setObjectName(QStringLiteral("settings_dialog"));
    setWindowTitle(QStringLiteral("设置"));

    auto* books = new QGroupBox(QStringLiteral("小说文件"), this);
    auto* booksForm = new QFormLayout(books);
    booksFolder_ = new QLineEdit(settings.booksFolder, books);
    booksFolder_->setObjectName(QStringLiteral("books_folder"));
    booksFolder_->setToolTip(QStringLiteral("相对路径从程序的当前文件夹算起；没有时自动新建"));
    auto* browse = new QPushButton(QStringLiteral("浏览…"), books);
    browse->setObjectName(QStringLiteral("books_folder_browse"));
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::chooseFolder);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(booksFolder_, 1);
    folderRow->addWidget(browse);
    booksForm->addRow(QStringLiteral("保存到文件夹"), folderRow);
    conversion_ = new QComboBox(books);
    conversion_->setObjectName(QStringLiteral("conversion"));
    // The caption is for the reader; the name goes in as item data, which settings() hands back
    // for saving.
    for (int i = 0; i < conversionNames().size(); ++i)
        conversion_->addItem(conversionCaption(conversionNames().at(i)), conversionNames().at(i));
    // A name that is not in the list gives index -1, which would leave the box without a selection
    // and settings() with an empty name; max() turns it into 0, the first entry.
    conversion_->setCurrentIndex(std::max(0, conversionNames().indexOf(settings.conversion)));
    booksForm->addRow(QStringLiteral("简繁转换"), conversion_);
    txtHeader_ = new QCheckBox(QStringLiteral("TXT 开头写书名、作者、简介"), books);
    txtHeader_->setObjectName(QStringLiteral("txt_header"));
    txtHeader_->setChecked(settings.txtHeader);
    booksForm->addRow(txtHeader_);
    alsoEpub_ = new QCheckBox(QStringLiteral("下载完成后同时导出 EPUB"), books);
    alsoEpub_->setObjectName(QStringLiteral("also_epub"));
    alsoEpub_->setChecked(settings.alsoEpub);
    booksForm->addRow(alsoEpub_);
    updateMinutes_ = spinBox(0, kLongestUpdateGapMinutes, settings.updateEveryMinutes, books);
    updateMinutes_->setObjectName(QStringLiteral("update_every_minutes"));
    booksForm->addRow(QStringLiteral("自动检查更新间隔（分钟，0 为不检查）"), updateMinutes_);

    auto* search = new QGroupBox(QStringLiteral("搜索"), this);
    auto* searchLayout = new QVBoxLayout(search);
    bothScripts_ = new QCheckBox(QStringLiteral("书名也按另一种字体（简/繁）搜索"), search);
    bothScripts_->setObjectName(QStringLiteral("search_both_scripts"));
    bothScripts_->setToolTip(
        QStringLiteral("例如输入“头发”时也搜索“頭髮”，只在后者中找到的书列在后面"));
    bothScripts_->setChecked(settings.searchBothScripts);
    searchLayout->addWidget(bothScripts_);

    auto* network = new QGroupBox(QStringLiteral("网络"), this);
    auto* networkForm = new QFormLayout(network);
    proxyKind_ = new QComboBox(network);
    proxyKind_->setObjectName(QStringLiteral("proxy_kind"));
    // The kind is stored as a number with its entry, so entries can be reordered without changing
    // what is saved.
    proxyKind_->addItem(QStringLiteral("无"), static_cast<int>(ProxyKind::None));
    proxyKind_->addItem(QStringLiteral("系统代理"), static_cast<int>(ProxyKind::System));
    proxyKind_->addItem(QStringLiteral("HTTP"), static_cast<int>(ProxyKind::Http));
    proxyKind_->addItem(QStringLiteral("SOCKS5"), static_cast<int>(ProxyKind::Socks5));
    proxyKind_->setCurrentIndex(proxyKind_->findData(static_cast<int>(settings.proxy.kind)));
    networkForm->addRow(QStringLiteral("代理"), proxyKind_);
    proxyHost_ = new QLineEdit(settings.proxy.host, network);
    proxyHost_->setObjectName(QStringLiteral("proxy_host"));
    // 0 can be entered and stands for no port; accept() refuses it for an HTTP or SOCKS5 proxy.
    proxyPort_ = spinBox(0, 65535, settings.proxy.port, network);
    proxyPort_->setObjectName(QStringLiteral("proxy_port"));
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(proxyHost_, 1);
    addressRow->addWidget(new QLabel(QStringLiteral("端口"), network));
    addressRow->addWidget(proxyPort_);
    networkForm->addRow(QStringLiteral("代理主机"), addressRow);
    proxyUser_ = new QLineEdit(settings.proxy.user, network);
    proxyUser_->setObjectName(QStringLiteral("proxy_user"));
    networkForm->addRow(QStringLiteral("用户名"), proxyUser_);
    // settings() does not read this field, so what is typed here is not in the value accept()
    // saves.
    proxyPassword_ = new QLineEdit(password, network);
    proxyPassword_->setObjectName(QStringLiteral("proxy_password"));
    proxyPassword_->setEchoMode(QLineEdit::Password);
    networkForm->addRow(QStringLiteral("密码"), proxyPassword_);
    auto* passwordNote = new QLabel(
        QStringLiteral("密码只保存在内存中，程序关闭后需要重新输入，不会写入任何文件。"), network);
    passwordNote->setWordWrap(true);
    passwordNote->setEnabled(false);
    networkForm->addRow(QString(), passwordNote);
    concurrency_ = spinBox(0, kMostAtOnce, settings.paceConcurrency, network);
    concurrency_->setObjectName(QStringLiteral("concurrency"));
    // Qt shows this text in place of the number when the box is at its minimum, here 0.
    concurrency_->setSpecialValueText(QStringLiteral("0=网站默认"));
    networkForm->addRow(QStringLiteral("同一网站同时请求数"), concurrency_);
    delayMs_ = spinBox(0, kLongestDelayMs, settings.paceDelayMs, network);
    delayMs_->setObjectName(QStringLiteral("delay_ms"));
    delayMs_->setSuffix(QStringLiteral(" 毫秒"));
    networkForm->addRow(QStringLiteral("同一网站请求最短间隔"), delayMs_);
    connect(proxyKind_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SettingsDialog::showProxyFields);
    // The kind was selected before the signal was connected, so the first state of the fields is
    // set by hand. It must come after the four proxy fields are created, since the slot uses them
    // all.
    showProxyFields();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // OK runs the override below, which may keep the dialog open; Cancel runs QDialog's own
    // reject(), which saves nothing.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(books);
    layout->addWidget(search);
    layout->addWidget(network);
    layout->addStretch(1);
    layout->addWidget(buttons);
}

UserSettings SettingsDialog::settings() const {
    UserSettings chosen = original_;
    const QString folder = booksFolder_->text().trimmed();
    // A field left empty or holding only spaces gives the default folder of a fresh UserSettings,
    // not an empty path.
    chosen.booksFolder = folder.isEmpty() ? UserSettings{}.booksFolder : folder;
    chosen.proxy.kind = static_cast<ProxyKind>(proxyKind_->currentData().toInt());
    chosen.proxy.host = proxyHost_->text().trimmed();
    chosen.proxy.port = proxyPort_->value();
    // Taken as typed, spaces included, unlike the host above.
    chosen.proxy.user = proxyUser_->text();
    chosen.paceConcurrency = concurrency_->value();
    chosen.paceDelayMs = delayMs_->value();
    chosen.conversion = conversion_->currentData().toString();
    chosen.txtHeader = txtHeader_->isChecked();
    chosen.alsoEpub = alsoEpub_->isChecked();
    chosen.updateEveryMinutes = updateMinutes_->value();
    chosen.searchBothScripts = bothScripts_->isChecked();
    return chosen;
}

QString SettingsDialog::password() const {
    return proxyPassword_->text();
}

// Any return before the last line leaves the dialog open with the fields as they are, so exec()
// gives Accepted only after the file was written.
void SettingsDialog::accept() {
    const UserSettings chosen = settings();
    const bool ownProxy =
        chosen.proxy.kind == ProxyKind::Http || chosen.proxy.kind == ProxyKind::Socks5;
    // Host and port are checked only where they are used: with no proxy or the system's, an empty
    // host passes.
    if (ownProxy && (chosen.proxy.host.isEmpty() || chosen.proxy.port == 0)) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("请填写代理的主机和端口"));
        return;
    }
    QString error;
    if (!saveUserSettings(chosen, path_, &error)) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("设置未能保存：%1").arg(error));
        return;
    }
    QDialog::accept();
}

void SettingsDialog::chooseFolder() {
    // A relative entry is resolved against the current folder and an absolute one is kept, so the
    // chooser opens where the field points.
    const QString start = QDir::current().absoluteFilePath(booksFolder_->text().trimmed());
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存小说的文件夹"), start);
    // Cancelling the chooser gives an empty string, and the field keeps its text.
    if (chosen.isEmpty())
        return;
    // A folder inside the current one stays relative, so a copied program folder takes it along.
    const QString relative = QDir::current().relativeFilePath(chosen);
    // With /a/b as current folder, /a/b/books becomes "books", while /a/c would become "../c" and
    // is therefore kept absolute. On Windows a folder on another drive has no relative form; Qt
    // returns it absolute, which the second test catches.
    booksFolder_->setText(QDir::toNativeSeparators(
        relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative) ? chosen
                                                                                   : relative));
}

// Disabling a field does not clear it: the values return when the user switches back to HTTP or
// SOCKS5, and settings() still reads host, port and user meanwhile.
void SettingsDialog::showProxyFields() {
    const auto kind = static_cast<ProxyKind>(proxyKind_->currentData().toInt());
    const bool own = kind == ProxyKind::Http || kind == ProxyKind::Socks5;
    // The list's type is spelled out because the fields are of different widget classes, from
    // which no common type could be deduced.
    for (QWidget* field :
         std::initializer_list<QWidget*>{proxyHost_, proxyPort_, proxyUser_, proxyPassword_})
        field->setEnabled(own);
}

}  // namespace tomeloom
