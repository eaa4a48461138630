#include "Formats.h"

#include "platform/RuntimeError.h"

#include <QRegularExpression>
#include <cfenv>
#include <cmath>
#include <limits>

namespace brondel {

qint64 RoundHalfEven(double value)
{
    // nearbyint honours the current rounding mode, which is to-nearest-even unless changed.
    const int old = std::fegetround();
    if (old != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    if (old != FE_TONEAREST)
        std::fesetround(old);
    if (!(r >= double(std::numeric_limits<qint64>::min()) && r < double(std::numeric_limits<qint64>::max())))
        throw RuntimeError(err::Overflow, QStringLiteral("Overflow"));
    return static_cast<qint64>(r);
}

QString FormatDueTime(const QDateTime& dt, const QLocale& locale)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(locale.monthName(d.month(), QLocale::ShortFormat))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.toString(QStringLiteral("HH:mm:ss")));
}

namespace {
int monthFromName(const QString& name, const QLocale& locale)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const QLocale* l : {&locale, &english}) {
        for (int m = 1; m <= 12; ++m) {
            for (const QString& candidate :
                 {l->monthName(m, QLocale::ShortFormat), l->standaloneMonthName(m, QLocale::ShortFormat),
                  l->monthName(m, QLocale::LongFormat), l->standaloneMonthName(m, QLocale::LongFormat)}) {
                if (!candidate.isEmpty() && candidate.compare(name, Qt::CaseInsensitive) == 0)
                    return m;
            }
        }
    }
    return 0;
}
} // namespace

std::optional<QDateTime> ParseDueTime(const QString& text, const QLocale& locale)
{
    // The month is whatever stands between the day and the year: some locales' short names
    // hold a blank of their own ("de des.", "thg 12").
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2})\\s+(.+?)\\s+(\\d{4})\\s+(\\d{1,2}):(\\d{2}):(\\d{2})\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int month = monthFromName(m.captured(2), locale);
    if (month == 0)
        return std::nullopt;
    const QDate date(m.captured(3).toInt(), month, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

namespace {
struct GeneralFormats
{
    QString date;
    QString time;
};

GeneralFormats generalFormats(const QLocale& locale)
{
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long form may carry a time zone ("t"); the log's time has none.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    timeFormat.remove(zone);
    // A two-digit year makes a log ambiguous; widen it.
    QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    dateFormat.replace(shortYear, QStringLiteral("yyyy"));
    return {dateFormat, timeFormat.trimmed()};
}
} // namespace

QString FormatLogDateTime(const QDateTime& dt, const QLocale& locale)
{
    const GeneralFormats f = generalFormats(locale);
    return AsciiDigits(locale.toString(dt.date(), f.date) + QLatin1Char(' ') + locale.toString(dt.time(), f.time),
                       locale);
}

std::optional<QDateTime> ParseLogDateTime(const QString& text, const QLocale& locale)
{
    const GeneralFormats f = generalFormats(locale);
    const QString t = text.trimmed();
    // The date and the time are read apart: the date form may hold blanks of its own, so the
    // split is tried at each blank until both halves read.
    for (qsizetype blank = t.indexOf(QLatin1Char(' ')); blank > 0; blank = t.indexOf(QLatin1Char(' '), blank + 1)) {
        const QDate date = locale.toDate(t.left(blank), f.date);
        if (!date.isValid())
            continue;
        const QTime time = locale.toTime(t.mid(blank + 1).trimmed(), f.time);
        if (time.isValid())
            return QDateTime(date, time);
    }
    return std::nullopt;
}

QString SpeedText(float speed, const QLocale& locale)
{
    // The C locale's digits, signs and exponent; only the decimal separator is the user's.
    QString text = QLocale::c().toString(static_cast<double>(speed), 'g', 7);
    if (text.contains(QLatin1Char('e'))) {
        // Exponent form (from ten million up, or tiny values) would put a '+' into the posted
        // query, which a form decoder reads as a blank: write the same seven digits in full.
        const double rounded = text.toDouble();
        const double magnitude = std::abs(rounded);
        const int decimals = magnitude >= 1.0 ? 0 : 6 - static_cast<int>(std::floor(std::log10(magnitude)));
        text = QString::number(rounded, 'f', decimals);
        if (decimals > 0) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(QLatin1Char('.')))
                text.chop(1);
        }
    }
    text.replace(QLatin1Char('.'), locale.decimalPoint());
    return text;
}

QString AsciiDigits(const QString& text, const QLocale& locale)
{
    const QList<uint> zero = locale.zeroDigit().toUcs4();
    if (zero.size() != 1 || zero.first() == uint('0'))
        return text;
    const char32_t first = zero.first();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Some scripts' digits lie beyond the first plane, as surrogate pairs.
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        if (c >= first && c <= first + 9)
            out += QLatin1Char(char('0' + (c - first)));
        else
            out += QStringView(text).sliced(i, pair ? 2 : 1);
        if (pair)
            ++i;
    }
    return out;
}

QString ElideForDisplay(const QString& text, int maxChars)
{
    const qsizetype limit = qMax(0, maxChars);
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    qsizetype leftOut = 0;
    for (qsizetype i = cut; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > cut && text.at(i - 1).isHighSurrogate()))
            ++leftOut;
    }
    return text.left(cut) + (leftOut == 1 ? QStringLiteral("\u2026 (1 more character)")
                                          : QStringLiteral("\u2026 (%1 more characters)").arg(leftOut));
}

std::optional<double> ToNumber(const QString& text, const QLocale& locale)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = locale.toDouble(t, &ok);
    // "inf" and "nan" read as doubles, but no number a user types is either: a regularity of
    // "inf" would make a schedule of no interval at all.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

bool IsNumeric(const QString& text, const QLocale& locale)
{
    return ToNumber(text, locale).has_value();
}

int ToCheckBoxValue(const QString& text, const QLocale& locale)
{
    const auto n = ToNumber(text, locale);
    if (!n)
        throw RuntimeError(err::TypeMismatch, QStringLiteral("Type mismatch"));
    const qint64 v = RoundHalfEven(*n);
    if (v < -32768 || v > 32767)
        throw RuntimeError(err::Overflow, QStringLiteral("Overflow"));
    if (v < 0 || v > 2)
        throw RuntimeError(380, QStringLiteral("Invalid property value"));
    return static_cast<int>(v);
}

bool ToBoolean(const QString& text, const QLocale& locale)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    const auto n = ToNumber(t, locale);
    if (!n)
        throw RuntimeError(err::TypeMismatch, QStringLiteral("Type mismatch"));
    return *n != 0.0;
}

QString FromBoolean(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString ShowControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (ch.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

} // namespace brondel
