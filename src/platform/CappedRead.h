#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace brondel {

// Reads at most maxBytes of the file at path. A data file that is really a link
// to an endless source (/dev/zero, a pipe) cannot make the program read without
// end: whatever lies past maxBytes is left unread and *truncated (when given)
// tells that there was more. nullopt when the file cannot be opened or read
// (missing, no permission, a directory).
std::optional<QByteArray> readFileCapped(const QString& path, qint64 maxBytes, bool* truncated = nullptr);

} // namespace brondel
