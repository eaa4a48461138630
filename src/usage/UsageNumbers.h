#pragma once

#include "core/Variant.h"

#include <QLocale>

namespace brondel {

// Number rules shared by the usage parsers, the history file and the graph.

// A valid usage number: what Variant::isNumeric accepts (Empty counts as 0), except NaN and
// infinities, which the locale's conversion reads but no usage page means.
bool IsUsageNumber(const Variant& value, const QLocale& locale);

// To single precision; throws RuntimeError (Overflow) beyond its range.
float ToSingle(double value);

// To a 16-bit whole number, halves to even; throws RuntimeError (Overflow) beyond its range.
qint16 ToInteger16(double value);

} // namespace brondel
