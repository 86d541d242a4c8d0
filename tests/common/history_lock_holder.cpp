// A writer of history.dat in a process of its own, for the history lock test.
//
//     history_lock_holder hold <history>   takes the lock, makes the lock file look an hour old
//                                          (a writer slower than any wait), says "held", and
//                                          keeps the lock until its input ends or it is killed
//     history_lock_holder take <history>   waits for the lock as every writer does, says
//                                          "locked" (status 0) or "refused" (status 1)
#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "store/history_file.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 64;
    const QString path = arguments.at(2);
    const tomeloom::HistoryFileLock lock(path);
    if (!lock.locked()) {
        std::puts("refused");
        return 1;
    }
    if (arguments.at(1) == QLatin1String("hold")) {
        const std::filesystem::path file(QString(path + QStringLiteral(".lock")).toStdU16String());
        std::error_code error;
        const auto written = std::filesystem::last_write_time(file, error);
        if (!error)
            std::filesystem::last_write_time(file, written - std::chrono::hours(1), error);
        // A system that will not age a file it holds open still has a holder slower than the
        // wait; the test reads on.
        if (error)
            std::printf("held, not aged: %s\n", error.message().c_str());
        else
            std::puts("held");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    std::puts("locked");
    return 0;
}
