#include "UsagePages.h"

#include "UsageNumbers.h"
#include "core/General.h"
#include "platform/MessageBoxes.h"
#include "platform/RuntimeError.h"

namespace brondel {

namespace {

constexpr QLatin1String UnratedMarker("<strong>Current Month&#39;s Unrated Usage<sup>+</sup>: </strong>");
constexpr QLatin1String FontEnd("</font>");
constexpr QLatin1String TableMarker("<strong>MB</strong>");
constexpr QLatin1String RowStart("<tr>");
constexpr QLatin1String RowEnd("</tr>");
constexpr QLatin1String BoldStart("<strong>");
constexpr QLatin1String BoldEnd("</strong>");

[[noreturn]] void invalidArgument()
{
    throw RuntimeError(err::InvalidProcedureCall, QStringLiteral("Invalid procedure call or argument"));
}

// The text of `length` characters from `from`; a negative length is the page's fault.
QString cut(const QString& text, qsizetype from, qsizetype length)
{
    if (length < 0)
        invalidArgument();
    return text.mid(from, length);
}

// Runs one step of the unrated parse; on an error asks whether to run it again.
// False: the user chose No.
template <class Step>
bool runRetrying(MessageBoxes& boxes, Step&& step)
{
    for (;;) {
        try {
            step();
            return true;
        } catch (const RuntimeError& e) {
            const QString text =
                QStringLiteral("An error occurred while attempting to load your usage statistics.  "
                               "The operating system reports: ") +
                QString::number(e.number()) + QStringLiteral(", ") + e.description() +
                QStringLiteral("\r\n\r\nWould you like to retry this operation?");
            if (boxes.show(text, AppTitle, MsgButtons::YesNo, MsgIcon::Exclamation) != MsgAnswer::Yes)
                return false;
        }
    }
}

// Walks the rows after the table header and hands each row that holds two bold cells to
// capture(label, amount). Every search starts where the previous one ended, and each row is
// copied once, so the walk is linear in the page. Returns false when the page has no header.
// Throws RuntimeError where the walk has to stop.
template <class Capture>
bool scanRows(const QString& page, Capture&& capture)
{
    const qsizetype marker = page.indexOf(TableMarker);
    if (marker < 0)
        return false;
    qsizetype r = page.indexOf(RowStart, marker + TableMarker.size());
    while (r >= 0) {
        const qsizetype e = page.indexOf(RowEnd, r);
        if (e < 0)
            invalidArgument();  // an open row: nothing to search on from
        QString row = page.mid(r, e - r + RowEnd.size());
        row.remove(QLatin1Char('\r'));
        row.remove(QLatin1Char('\n'));
        row.remove(QLatin1Char('\t'));

        QString label, amount;
        bool haveLabel = false, haveAmount = false;
        const qsizetype a = row.indexOf(BoldStart);
        const qsizetype b = row.indexOf(BoldEnd);
        if (a >= 0 && b >= 0) {
            label = cut(row, a + BoldStart.size(), b - (a + BoldStart.size()));
            haveLabel = true;
        }
        // The second cell is searched for after the first "</strong>" (or from the ninth
        // character when there is none: the row then has no second cell either).
        const qsizetype from = b + BoldEnd.size();
        const qsizetype c = row.indexOf(BoldStart, from);
        const qsizetype d = row.indexOf(BoldEnd, from);
        if (c >= 0 && d >= 0) {
            amount = cut(row, c + BoldStart.size(), d - (c + BoldStart.size()));
            haveAmount = true;
        }
        if (haveLabel && haveAmount)
            capture(label, amount);
        r = page.indexOf(RowStart, e);
    }
    return true;
}

} // namespace

bool ParseUnratedUsage(const QString& page, UsageFigures& figures, MessageBoxes& boxes, const QLocale& locale)
{
    // Without the marker (-1) the search goes on from the marker's length into the page.
    const qsizetype p = page.indexOf(UnratedMarker) + UnratedMarker.size();
    const qsizetype q = page.indexOf(FontEnd, p);

    QString s;
    // No "</font>" (-1) makes the length negative: the failure that asks to retry.
    if (!runRetrying(boxes, [&] { s = cut(page, p, q - p); }))
        return false;
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    s.remove(QLatin1String("MB"));
    qsizetype begin = 0, end = s.size();
    while (begin < end && s.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && s.at(end - 1) == QLatin1Char(' '))
        --end;
    s = s.mid(begin, end - begin);

    if (!IsUsageNumber(Variant(s), locale))
        return false;
    float value = 0;
    if (!runRetrying(boxes, [&] { value = ToSingle(Variant(s).toNumber(locale)); }))
        return false;
    figures.gvarUnratedUsage = Variant::single(value);
    return true;
}

bool ParseDailyUsage(const QString& page, UsageFigures& figures)
{
    try {
        int count = 0;
        const bool marker = scanRows(page, [&](const QString& label, const QString& amount) {
            if (count >= UsageFigures::DaySlots)
                throw RuntimeError(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
            figures.gvarDayUsage[count] = Variant(amount);
            figures.gvarDayLabels[count] = Variant(label);
            ++count;
        });
        if (!marker)
            return true;
        // The last captured row (on the real page: the month's total) is cleared with the
        // empty slots after it. No captured row at all leaves every slot as it was.
        if (count == 0)
            throw RuntimeError(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
        for (int i = count - 1; i < UsageFigures::DaySlots; ++i) {
            figures.gvarDayUsage[i] = Variant::null();
            figures.gvarDayLabels[i] = Variant::null();
        }
        return true;
    } catch (const RuntimeError&) {
        return false;
    }
}

bool ParseMonthlyUsage(const QString& page, UsageFigures& figures)
{
    QList<Variant>& usage = figures.gvarMonthUsage;
    QList<Variant>& labels = figures.gvarMonthLabels;
    usage = {Variant()};
    labels = {Variant()};
    try {
        scanRows(page, [&](const QString& label, const QString& amount) {
            usage.last() = Variant(amount);
            labels.last() = Variant(label);
            usage.append(Variant());
            labels.append(Variant());
        });
    } catch (const RuntimeError&) {
        return false;
    }
    if (usage.size() > 1) {
        usage.removeLast();
        labels.removeLast();
    }
    return true;
}

} // namespace brondel
