#pragma once

#include <QByteArray>
#include <QString>

namespace brondel {

// Appends bytes to the regular file at path, creating it when missing. A pipe,
// device or directory in its place is left alone (and never waited on); false then,
// and when the bytes could not all be written. When the file's last line lacks its
// end (an earlier append cut short by a full disk), a line end goes first, so the
// new line does not run on from the broken one.
bool appendToFile(const QString& path, const QByteArray& bytes);

} // namespace brondel
