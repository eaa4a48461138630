#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace brondel {

// Replaces the file at path with bytes, whole or not at all. Throws RuntimeError
// naming the file when any byte could not be written; the old file then stays.
void writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {});

} // namespace brondel
