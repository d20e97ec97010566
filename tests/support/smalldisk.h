#pragma once

// A small tmpfs the test mounts for as long as the object lives, to write onto a disk that is
// really full, or one mounted read-only (nothing can be written there). Mounting needs root (as the
// tests run in CI); where it is impossible mounted() is false and the test skips.

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

namespace qvtest {

class SmallDisk
{
public:
    SmallDisk(const QString &path, int kilobytes, bool readOnly = false)
        : m_path(path)
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
        m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs",
                            readOnly ? MS_RDONLY : 0, options.constData())
            == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        QDir().rmdir(m_path);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_path; }

    // Fills what is left of the disk with a file of its own, until not one byte more fits.
    void fill() const
    {
        QFile filler(m_path + QStringLiteral("/.filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) { }
        while (filler.write("f", 1) == 1) { }
    }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace qvtest
