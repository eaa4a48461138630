#include "AppendFile.h"

#include "AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brondel {

bool appendToFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    // Not blocking: opening a pipe for writing would otherwise wait for a reader.
    // Read access only serves to look at the last byte; a file that allows writing alone
    // is still appended to.
    const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(name.constData(), O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.constData(), O_WRONLY | flags, 0666);
    if (fd < 0)
        return false;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QByteArray out;
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            out = "\r\n";
    }
    out += bytes;
    const bool written = writeAll(fd, out.constData(), size_t(out.size()));
    ::close(fd);
    return written;
}

} // namespace brondel
