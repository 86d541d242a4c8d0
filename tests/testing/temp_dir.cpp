#include "tests/testing/temp_dir.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace testing_support {

TempCurrentDir::TempCurrentDir() : previous_(QDir::currentPath()) {
    if (!dir_.isValid() || !QDir::setCurrent(dir_.path()))
        throw std::runtime_error("cannot enter a temporary folder");
}

TempCurrentDir::~TempCurrentDir() { QDir::setCurrent(previous_); }

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write a test file");
    f.write(bytes);
}

}  // namespace testing_support
