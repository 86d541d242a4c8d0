#include "ui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>

namespace tomeloom {

namespace {

// qtbase alone: the program uses no other Qt module with texts of its own, and Qt's "qt_zh_CN"
// catalogue only points on to the module files.
const QString kCatalogue = QStringLiteral("qtbase_zh_CN");

}  // namespace

QtChineseTranslation::QtChineseTranslation() {
    const QStringList folders = {
        QLibraryInfo::location(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
    };
    for (const QString& folder : folders) {
        if (translator_.load(kCatalogue, folder)) {
            installed_ = QCoreApplication::installTranslator(&translator_);
            return;
        }
    }
}

QtChineseTranslation::~QtChineseTranslation() {
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
}

}  // namespace tomeloom
