#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

namespace brondel {

// Nearest whole number, halves to the even neighbour (2167.5 -> 2168, 0.5 -> 0).
qint64 RoundHalfEven(double value);

// Due times: "dd mmm yyyy hh:nn:ss" with the locale's abbreviated month name.
QString FormatDueTime(const QDateTime& dt, const QLocale& locale = QLocale::system());
// Parses the same form (month names of the locale, or English ones); nullopt = no due time.
std::optional<QDateTime> ParseDueTime(const QString& text, const QLocale& locale = QLocale::system());

// The log's general date form: short date, blank, long time (without a time zone), in
// ASCII digits.
QString FormatLogDateTime(const QDateTime& dt, const QLocale& locale = QLocale::system());
// Reads that form back (blanks at the ends ignored); nullopt when the text is not such a date.
std::optional<QDateTime> ParseLogDateTime(const QString& text, const QLocale& locale = QLocale::system());

// Speeds: at most seven significant digits, no trailing zeros, no thousands separators,
// ASCII digits with the locale's decimal separator ("56880,29" in German, "56880.29" in
// English, never the Arabic-Indic digits of Egyptian Arabic): the text goes into the log
// and to the service.
QString SpeedText(float speed, const QLocale& locale = QLocale::system());

// text with the locale's own digits (Arabic-Indic, Persian, Devanagari, Bengali, ...)
// turned into ASCII digits; every other character as it was. For numbers, dates and
// times written to a file or sent over the network in the locale's format.
QString AsciiDigits(const QString& text, const QLocale& locale = QLocale::system());

// A text cut for display or logging: at most maxChars UTF-16 units of it (never half a
// character), followed by "… (N more characters)" naming how many characters were left
// out. A text no longer than maxChars comes back as it is.
QString ElideForDisplay(const QString& text, int maxChars = 2000);

// The whole text, blanks at the ends ignored, reads as a number in the locale; empty is not numeric.
bool IsNumeric(const QString& text, const QLocale& locale = QLocale::system());
std::optional<double> ToNumber(const QString& text, const QLocale& locale = QLocale::system());

// Stored check-box text to its value 0, 1 or 2 (2 = greyed). Throws RuntimeError otherwise.
int ToCheckBoxValue(const QString& text, const QLocale& locale = QLocale::system());
// Stored option-button text: "True"/"False" in any case, or a number (0 = False). Throws otherwise.
bool ToBoolean(const QString& text, const QLocale& locale = QLocale::system());
QString FromBoolean(bool value);

// Text from outside (a service's answer, a page's name) as it may be shown or logged:
// each control character written as \xNN, so that none can move a cursor or start a line.
QString ShowControlCharacters(const QString& text);

} // namespace brondel
