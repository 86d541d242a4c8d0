#pragma once
// A tiny file system of its own mounted on a folder (a tmpfs of a few pages), so that a test can
// meet a disk that is full or read-only for real. Mounting needs root; without it, available()
// is false and the test skips with the reason. The mount goes with the object.
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <string>

namespace testing_support {

class SmallDisk {
public:
    enum class State { Empty, Full, ReadOnly };

    // Mounts a tmpfs of `kilobytes` on `folder` (made if missing).
    SmallDisk(const QString& folder, State state, int kilobytes = 64) : folder_(folder) {
        QDir().mkpath(folder);
#ifdef _WIN32
        (void)state;
        (void)kilobytes;
        reason_ = QStringLiteral("a small disk of its own is mounted on Linux only");
#else
        const std::string path = QFile::encodeName(folder).toStdString();
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
        const unsigned long flags = state == State::ReadOnly ? MS_RDONLY : 0;
        if (::mount("tomeloom-test", path.c_str(), "tmpfs", flags, options.c_str()) != 0) {
            reason_ = QStringLiteral("cannot mount a small disk: ") +
                      QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
        if (state == State::Full)
            fill();
#endif
    }
    ~SmallDisk() {
#ifndef _WIN32
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
#endif
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const {
        return mounted_;
    }
    const QString& reason() const {
        return reason_;
    }

private:
    // Writes one file until the disk takes no more.
    void fill() {
        QFile filler(QDir(folder_).filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        // What is left is less than a block; take it too.
        while (filler.write("f", 1) == 1) {
        }
    }

    QString folder_;
    QString reason_;
    bool mounted_ = false;
};

}  // namespace testing_support
