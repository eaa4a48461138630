/*
 * Mounts a size-limited tmpfs on a given directory, which needs root, and records the reason when
 * that fails. It can fill the tmpfs until writes hit ENOSPC or remount it read-only. m_mounted is
 * set only after a successful mount, and makeReadOnly and the destructor act only when it is set.
 */
#include "SmallTmpfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace brondel::test {

SmallTmpfs::SmallTmpfs(const QString& mountPoint, int kibibytes) : m_mountPoint(mountPoint)
{
    // Checks the effective user id, so a non-root run never attempts the mount.
    if (::geteuid() != 0) {
        m_why = QStringLiteral("mounting a small tmpfs needs root");
        return;
    }
    // With the default of 64 the options are "size=64k,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0700";
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_why = QStringLiteral("cannot mount a tmpfs on %1: %2")
                    .arg(mountPoint, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill()
{
    const QByteArray name = QFile::encodeName(m_mountPoint + QStringLiteral("/filler"));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    int error = 0;
    for (;;) {
        // Whole pages first, then single bytes for whatever part of a page is left.
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        // Short writes and EINTR keep looping; any other error ends it, with errno saved before
        // later calls change it.
        if (n < 0 && errno != EINTR) {
            error = errno;
            break;
        }
    }
    while (error == ENOSPC && ::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
    // True only when writes stopped on ENOSPC; a read-only mount fails with another error and
    // gives false.
    return error == ENOSPC;
}

bool SmallTmpfs::makeReadOnly()
{
    // A remount replaces the flags, so nosuid and nodev are given again alongside read-only.
    return m_mounted && ::mount(nullptr, QFile::encodeName(m_mountPoint).constData(), nullptr,
                                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

} // namespace brondel::test
