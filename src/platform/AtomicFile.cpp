#include "AtomicFile.h"

#include "RuntimeError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Written with the system calls rather than QSaveFile: QSaveFile buffers the
// bytes and, in the Qt versions we build against, commits (renames) even when
// flushing that buffer failed for lack of space, which replaced a file with an
// empty one. Here every write, the fsync and the close are checked before the
// rename.

namespace brondel {

namespace {

[[noreturn]] void fail(const QString& path, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        throw RuntimeError(err::DiskFull, QStringLiteral("Disk full: cannot write %1").arg(path));
    throw RuntimeError(
        err::PathFileAccess,
        QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// The file a chain of symbolic links ends at, so that the link itself stays.
QString followLinks(const QString& path)
{
    QString current = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            return current;
        current = target;
    }
    return current;
}

mode_t modeOf(QFileDevice::Permissions perms)
{
    mode_t mode = 0;
    if (perms & (QFileDevice::ReadOwner | QFileDevice::ReadUser))
        mode |= S_IRUSR;
    if (perms & (QFileDevice::WriteOwner | QFileDevice::WriteUser))
        mode |= S_IWUSR;
    if (perms & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        mode |= S_IXUSR;
    if (perms & QFileDevice::ReadGroup)
        mode |= S_IRGRP;
    if (perms & QFileDevice::WriteGroup)
        mode |= S_IWGRP;
    if (perms & QFileDevice::ExeGroup)
        mode |= S_IXGRP;
    if (perms & QFileDevice::ReadOther)
        mode |= S_IROTH;
    if (perms & QFileDevice::WriteOther)
        mode |= S_IWOTH;
    if (perms & QFileDevice::ExeOther)
        mode |= S_IXOTH;
    return mode;
}

// Makes the rename itself survive a crash. A file system that cannot sync a
// directory still did the rename, so failures are not reported.
void syncDirectory(const QByteArray& dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions perms)
{
    const QString target = followLinks(path);
    const QByteArray targetName = QFile::encodeName(target);

    struct stat old {
    };
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    // A data file linked to /dev/zero or a pipe must not get that device renamed away
    // (as root, that would break the whole machine).
    if (exists && !S_ISREG(old.st_mode))
        throw RuntimeError(err::PathFileAccess,
                           QStringLiteral("Cannot write %1: %2 is not a regular file").arg(path, target));
    const bool replacing = exists;
    const mode_t createMode = perms ? modeOf(perms) : (replacing ? old.st_mode & 07777 : 0666);

    // A name of our own beside the target: the rename must stay on one file system.
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tempName = targetName + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST)
            fail(path, errno);
    }
    if (fd < 0)
        fail(path, EEXIST);

    const auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(tempName.constData());
        fail(path, error);
    };
    // open() applied the umask; a mode that was asked for, or kept, is set exactly.
    if ((perms || replacing) && ::fchmod(fd, createMode) != 0)
        abandon(errno);
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(fd, old.st_uid, old.st_gid); // only root can; others keep their own file
    // fsync also reports space that the file system only allocates on write-back.
    if (!writeAll(fd, bytes.constData(), size_t(bytes.size())) || ::fsync(fd) != 0)
        abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        fail(path, error);
    }
    if (::rename(tempName.constData(), targetName.constData()) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        fail(path, error);
    }
    syncDirectory(QFile::encodeName(QFileInfo(target).absolutePath()));
}

bool writeAll(int fd, const void* data, size_t size)
{
    const auto* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace brondel
