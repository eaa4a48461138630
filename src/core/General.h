#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace brondel {

class Variant;

inline const QString AppTitle = QStringLiteral("Brondel V3.0");
inline const QString AppVersion = QStringLiteral("3.0");

// Text and array helpers. All comparisons are exact (case-sensitive).
// Trims CR, LF, TAB and blanks, and only those, off both ends.
QString EndTrim(const QString& text);
bool IsStringInArray(const QString& text, const QStringList& array);
bool IsStringArrayInitialised(const QStringList& array);
bool IsVariantArrayInitialised(const QList<Variant>& array);
// The host part of a test page ("host/path"): the text before the first "/".
QString GetHostName(const QString& page);

} // namespace brondel
