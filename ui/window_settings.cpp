#include "ui/window_settings.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>

#include "common/log.h"
#include "store/user_settings.h"
#include "ui/ui_mainwindow.h"

namespace tomeloom {

namespace {

const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kMaximizedKey = QStringLiteral("window/maximized");
const QString kTabKey = QStringLiteral("window/tab");
const QString kSiteKey = QStringLiteral("window/site");

// Site names are Chinese: written as they are, so that the file reads as text.
void useUtf8(QSettings& settings) {
    settings.setIniCodec("UTF-8");
}

// Whether the user can still reach the window's title bar to move it: the middle of its top edge
// lies on one of the screens there are now.
bool onSomeScreen(const QRect& geometry) {
    const QPoint titleBar(geometry.center().x(), geometry.top());
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(titleBar))
            return true;
    return false;
}

}  // namespace

void restoreWindowSettings(QMainWindow& window, Ui_MainWindow& ui) {
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    useUtf8(settings);
    const QRect geometry = settings.value(kGeometryKey).toRect();
    if (geometry.isValid() && onSomeScreen(geometry)) {
        // Never below the size the layouts need, whatever the file says.
        window.setGeometry(
            QRect(geometry.topLeft(), geometry.size().expandedTo(window.minimumSizeHint())));
        if (settings.value(kMaximizedKey).toBool())
            window.setWindowState(window.windowState() | Qt::WindowMaximized);
    }
    bool known = false;
    const int tab = settings.value(kTabKey).toInt(&known);
    if (known && tab >= 0 && tab < ui.tabWidget->count())
        ui.tabWidget->setCurrentIndex(tab);
    const int site = ui.source_list->findText(settings.value(kSiteKey).toString());
    if (site >= 0)
        ui.source_list->setCurrentIndex(site);
}

void saveWindowSettings(const QMainWindow& window, const Ui_MainWindow& ui) {
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    useUtf8(settings);
    // The size to come back to from maximised, not the screen's.
    settings.setValue(kGeometryKey, window.normalGeometry());
    settings.setValue(kMaximizedKey, window.isMaximized());
    settings.setValue(kTabKey, ui.tabWidget->currentIndex());
    settings.setValue(kSiteKey, ui.source_list->currentText());
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // The window still closes; it opens at its first size next time.
        const QString text = QStringLiteral("无法写入 %1").arg(settingsFilePath());
        echo(text);
        log(text);
    }
}

}  // namespace tomeloom
