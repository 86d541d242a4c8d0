/*
 * Sets process-wide Qt options ahead of the window: an environment variable held for an object's
 * lifetime, and the scaling attributes.
 */
#include "ui/window_start.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QtGlobal>

namespace tomeloom {

namespace {

const char* const kGlIntegration = "QT_XCB_GL_INTEGRATION";

}  // namespace

WindowsWithoutOpenGl::WindowsWithoutOpenGl() {
    // A variable set to an empty value counts as set too; set_ stays false, so the destructor
    // leaves it.
    if (qEnvironmentVariableIsSet(kGlIntegration))
        return;
    set_ = qputenv(kGlIntegration, QByteArray("none"));
}

WindowsWithoutOpenGl::~WindowsWithoutOpenGl() {
    if (set_)
        qunsetenv(kGlIntegration);
}

void enableHighDpiScaling() {
    QGuiApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

}  // namespace tomeloom
