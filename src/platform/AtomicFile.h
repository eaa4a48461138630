#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace brondel {

// Replaces the file at path with bytes, or leaves it exactly as it was.
//
// The bytes go to a new file beside it, which is flushed to the disk and then
// renamed over the old one, so a reader sees the whole old or the whole new
// content and a crash or a full disk never leaves a part-written file. A path
// that is a symbolic link is followed: the file it points to is replaced. Only a
// regular file is ever replaced; a device, pipe or directory in the way is an error.
//
// perms: the new file's mode. Empty keeps the mode of the file being replaced,
// or gives a new file the default mode (0666 less the umask).
//
// Throws RuntimeError naming the file: err::DiskFull when the device (or the
// user's quota) is full, err::PathFileAccess for any other failure.
void writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions perms = {});

// Writes all size bytes to the open descriptor fd, going on after short writes and
// interruptions. False at the first failure, with errno saying why.
bool writeAll(int fd, const void* data, size_t size);

} // namespace brondel
