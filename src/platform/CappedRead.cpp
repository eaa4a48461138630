#include "CappedRead.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brondel {

std::optional<QByteArray> readFileCapped(const QString& path, qint64 maxBytes, bool* truncated)
{
    if (truncated)
        *truncated = false;
    maxBytes = qMax<qint64>(0, maxBytes);
    // Non-blocking, so that opening a pipe nobody writes to does not hang; a
    // regular file or a device reads the same either way.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;

    QByteArray bytes;
    const qint64 wanted = maxBytes + 1; // one byte more tells whether there is more
    qint64 got = 0;
    bool failed = false;
    while (got < wanted) {
        if (got == bytes.size())
            bytes.resize(qsizetype(qMin(wanted, qMax<qint64>(64 * 1024, got * 2))));
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break; // a pipe with nothing in it now: take what came
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    if (got > maxBytes) {
        got = maxBytes;
        if (truncated)
            *truncated = true;
    }
    bytes.resize(qsizetype(got));
    return bytes;
}

} // namespace brondel
