// The window's tests need one QApplication for the whole run; widgets are drawn offscreen.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/message_queue.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Closing a window must not end the nested event loops of later tests.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    platform::shutdownQueues();
    return status;
}
