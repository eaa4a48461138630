/*
 * Reads and writes the usage history file line by line. LoadStatistics takes at most a size-capped
 * block of bytes, splits it into lines and converts them in a fixed order into UsageFigures. It
 * stops at the first line that will not convert, signalled inside the file by the BadLine
 * exception, and reports that line's number. SaveStatistics builds the same layout in memory,
 * checks its size and writes it atomically.
 */
#include "Statistics.h"

#include "UsageNumbers.h"
#include "core/Formats.h"
#include "platform/AtomicFile.h"
#include "platform/RuntimeError.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>
#include <cmath>
#include <filesystem>
#include <optional>

namespace brondel {

namespace {

// 31, written as the file's third line.
constexpr int DayHighestIndex = UsageFigures::DaySlots - 1;

QString lineText(const Variant& value, const QLocale& locale)
{
    return value.isNull() ? QStringLiteral("Null") : value.toText(locale);
}

// The lines of the file's first MaxStatisticsFileSize bytes; a last line without a line end
// counts, unless the reading cut it off there.
class LineReader
{
public:
    // Example: "a\r\nb\r\n" splits into "a\r", "b\r" and "". The empty last part is dropped and
    // the CRs are chopped, leaving "a" and "b". "a\r\nb" keeps "b" unless cutOff is set. Empty
    // bytes give no lines at all.
    LineReader(const QByteArray& bytes, bool cutOff)
    {
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(bytes);
        m_lines = text.split(QLatin1Char('\n'));
        // split always returns at least one part, so last() always has an element.
        if (cutOff || m_lines.last().isEmpty())
            m_lines.removeLast();
        for (QString& l : m_lines)
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);
    }
    std::optional<QString> next()
    {
        if (m_next >= m_lines.size())
            return std::nullopt;
        return m_lines.at(m_next++);
    }
    // After next() it equals the 1-based number of the line just returned; after the first read it
    // is 1.
    int lineNumber() const { return int(m_next); }  // of the line last read

private:
    QStringList m_lines;
    qsizetype m_next = 0;
};

struct BadLine
{
};

double numberOf(const QString& line, const QLocale& locale)
{
    const auto n = ToNumber(line, locale);
    // Rejects text that is not a number as well as infinities and NaN.
    if (!n || !std::isfinite(*n))
        throw BadLine{};
    return *n;
}

qint16 integer16Of(const QString& line, const QLocale& locale)
{
    try {
        // A value outside the 16-bit range makes ToInteger16 throw, and that becomes a bad line.
        return ToInteger16(numberOf(line, locale));
    } catch (const RuntimeError&) {
        throw BadLine{};
    }
}

} // namespace

StatisticsLoad LoadStatistics(const QString& path, UsageFigures& figures, const QLocale& locale)
{
    using Outcome = StatisticsLoad::Outcome;
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be checked counts as having no
    // file.
    const auto status = std::filesystem::status(QFile::encodeName(path).toStdString(), error);
    if (!std::filesystem::exists(status))
        return {Outcome::NoFile};
    // A pipe would block the start-up and a device may never end; neither is a history file.
    // (QFileInfo::isFile() says yes to both.)
    if (!std::filesystem::is_regular_file(status))
        return {Outcome::Unreadable};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {Outcome::Unreadable};
    // Reads one byte past the limit so that a file of exactly the limit can be told apart from a
    // larger one.
    QByteArray bytes = file.read(MaxStatisticsFileSize + 1);
    file.close();
    const bool oversized = bytes.size() > MaxStatisticsFileSize;
    if (oversized)
        bytes.truncate(MaxStatisticsFileSize);

    // A truncated block may end in the middle of a line, so its last line is dropped.
    LineReader lines(bytes, oversized);
    try {
        if (const auto l = lines.next()) {
            float unrated = 0;
            try {
                unrated = ToSingle(numberOf(*l, locale));
            } catch (const RuntimeError&) {
                throw BadLine{};
            }
            figures.gvarUnratedUsage = Variant::single(unrated);
        }
        if (const auto l = lines.next()) {
            const auto date = ParseLogDateTime(*l, locale);
            if (!date)
                throw BadLine{};
            figures.gvarLastUpdated = Variant(*date);
        }
        if (const auto l = lines.next()) {
            // Only checked to convert; the value itself is not used.
            integer16Of(*l, locale);  // always 31; the day arrays have a fixed size
            for (int i = 0; i < UsageFigures::DaySlots; ++i) {
                // Day values are kept as text, unconverted. A file that ends early leaves the
                // remaining slots as they were.
                if (const auto usage = lines.next())
                    figures.gvarDayUsage[i] = Variant(*usage);
                if (const auto label = lines.next())
                    figures.gvarDayLabels[i] = Variant(*label);
            }
        }
        if (const auto l = lines.next()) {
            const qint16 n = integer16Of(*l, locale);
            // 0 still means one pair. Both lists are replaced before the pairs are read, so slots
            // the file does not reach hold a default Variant.
            if (n < 0)
                throw BadLine{};
            figures.gvarMonthUsage = QList<Variant>(n + 1);
            figures.gvarMonthLabels = QList<Variant>(n + 1);
            for (int i = 0; i <= n; ++i) {
                if (const auto usage = lines.next())
                    figures.gvarMonthUsage[i] = Variant(*usage);
                if (const auto label = lines.next())
                    figures.gvarMonthLabels[i] = Variant(*label);
            }
        }
    } catch (const BadLine&) {
        // The number of the line that threw, since the reader advanced past it before converting.
        return {Outcome::BadLine, lines.lineNumber()};
    }
    // A block cut at the limit reports Oversized even when every line in it converted.
    return {oversized ? Outcome::Oversized : Outcome::Read};
}

bool SaveStatistics(const QString& path, const UsageFigures& figures, const QLocale& locale)
{
    if (figures.gvarLastUpdated.type() != Variant::Type::Date)
        return false;

    QString text;
    const auto line = [&](const QString& value) {
        text += value;
        text += QStringLiteral("\r\n");
    };
    line(lineText(figures.gvarUnratedUsage, locale));
    line(lineText(figures.gvarLastUpdated, locale));
    line(QString::number(DayHighestIndex));
    for (int i = 0; i < UsageFigures::DaySlots; ++i) {
        line(lineText(figures.gvarDayUsage[i], locale));
        line(lineText(figures.gvarDayLabels[i], locale));
    }
    const QList<Variant>& months = figures.gvarMonthUsage;
    if (!months.isEmpty()) {
        // Labels shorter than the usage list throw before anything is written; labels past the
        // usage list's length are not written.
        if (figures.gvarMonthLabels.size() < months.size())
            throw RuntimeError(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
        // The highest index: 12 months are written as "11".
        line(QString::number(months.size() - 1));
        for (qsizetype i = 0; i < months.size(); ++i) {
            line(lineText(months.at(i), locale));
            line(lineText(figures.gvarMonthLabels.at(i), locale));
        }
    }
    const QByteArray bytes = text.toUtf8();
    // Measured on the UTF-8 bytes. A result that is too large throws, and the existing file stays
    // untouched.
    if (bytes.size() > MaxStatisticsFileSize)
        throw RuntimeError(err::PathFileAccess,
                           QStringLiteral("Cannot write %1: the usage history is larger than %2 bytes")
                               .arg(path)
                               .arg(MaxStatisticsFileSize));

    writeFileAtomically(path, bytes);
    return true;
}

} // namespace brondel
