/*
 * Turns usage figures into a graph model of a base line, bars with tooltip tags, a no-data flag
 * and a list of errors, and builds the text lines for the month total and the last update. Each
 * graph catches its RuntimeErrors and appends them to model.errors instead of letting them out, so
 * a failure partway keeps the bars already built. PlaceToolTip positions a bar's tip inside the
 * frame.
 */
#include "UsageGraph.h"

#include "UsageNumbers.h"

#include <span>

namespace brondel {

namespace {

// Names under which each graph's errors are recorded.
const QString DayGraph = QStringLiteral("DisplayDayGraph");
const QString MonthGraph = QStringLiteral("DisplayMonthGraph");

[[noreturn]] void subscriptOutOfRange()
{
    throw RuntimeError(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
}

// Starts from 0 and looks only at entries that pass IsUsageNumber, so a list with no positive
// numbers gives 0.
float arrayMax(std::span<const Variant> values, const QLocale& locale)
{
    if (values.empty())
        subscriptOutOfRange();  // never created
    float max = 0;
    for (const Variant& v : values) {
        if (!IsUsageNumber(v, locale))
            continue;
        const float f = ToSingle(v.toNumber(locale));
        if (f > max)
            max = f;
    }
    return max;
}

// GetArrayMax reports its own errors and then counts as 0.
float maxOrReport(std::span<const Variant> values, const QLocale& locale, GraphModel& model)
{
    try {
        return arrayMax(values, locale);
    } catch (const RuntimeError& e) {
        model.errors.append({QStringLiteral("GetArrayMax"), e});
        return 0;
    }
}

GraphLine baseLine(const GraphFrame& frame)
{
    // A horizontal line across the full width, 10 units above the bottom.
    return {0, frame.height - 10, frame.width, frame.height - 10};
}

// One bar of `value` megabytes, max being the graph's largest.
GraphBar makeBar(int index, float left, float width, double value, float max, const QString& tag,
                 const GraphFrame& frame)
{
    // Example: value 50 with max 200 in a frame 1000 high gives height 250 and top 750. A negative
    // value throws, and the bars after it are not built.
    const double height = value / double(max) * double(frame.height);
    if (height < 0)  // a negative amount: no control takes a negative height
        throw RuntimeError(380, QStringLiteral("Invalid property value"));
    GraphBar bar;
    bar.index = index;
    bar.left = left;
    bar.height = frame.reportedHeight ? frame.reportedHeight(height) : float(height);
    bar.top = frame.height - bar.height;
    bar.width = width;
    bar.tag = tag;
    return bar;
}

QString tagOf(const Variant& label, const Variant& usage, const QLocale& locale)
{
    return label.toText(locale) + QStringLiteral(" - ") + usage.toText(locale) + QStringLiteral(" MB");
}

} // namespace

float GetArrayMax(const std::array<Variant, UsageFigures::DaySlots>& values, const QLocale& locale)
{
    return arrayMax(values, locale);
}

float GetArrayMax(const QList<Variant>& values, const QLocale& locale)
{
    return arrayMax(std::span<const Variant>(values.constData(), size_t(values.size())), locale);
}

GraphModel DisplayDayGraph(const UsageFigures& figures, const GraphFrame& frame, const QLocale& locale)
{
    GraphModel model;
    try {
        model.baseLine = baseLine(frame);
        const float max = maxOrReport(figures.gvarDayUsage, locale, model);
        // Width of one slot: a frame 3200 wide gives 100.
        const float w = float(double(frame.width) / UsageFigures::DaySlots);
        // Written as !(max > 0) so that NaN also counts as no data.
        if (!(max > 0)) {
            model.noDataVisible = true;
            return model;
        }
        model.noDataVisible = false;
        int n = 0;
        // Runs from the last slot to the first, laying bars out from the left: the highest
        // numbered slot that holds a number comes first. Bar indexes are 1-based.
        for (int i = UsageFigures::DaySlots - 1; i >= 0; --i) {
            const Variant& usage = figures.gvarDayUsage[i];
            if (!IsUsageNumber(usage, locale))
                continue;  // no gap: the next bar takes this place
            const QString tag = tagOf(figures.gvarDayLabels[i], usage, locale);
            model.bars.append(makeBar(i + 1, float(n) * w, w, usage.toNumber(locale), max, tag, frame));
            ++n;
        }
    } catch (const RuntimeError& e) {
        model.errors.append({DayGraph, e});
    }
    return model;
}

GraphModel DisplayMonthGraph(const UsageFigures& figures, const GraphFrame& frame, const QLocale& locale)
{
    GraphModel model;
    const QList<Variant>& usage = figures.gvarMonthUsage;
    const QList<Variant>& labels = figures.gvarMonthLabels;
    try {
        model.baseLine = baseLine(frame);
        const float max =
            maxOrReport(std::span<const Variant>(usage.constData(), size_t(usage.size())), locale, model);
        if (usage.isEmpty())
            subscriptOutOfRange();  // never created: every bar stays hidden
        const qsizetype k = usage.size() - 1;
        if (k == 0) {
            // One month is not a graph.
            model.noDataVisible = true;
            return model;
        }
        model.noDataVisible = false;
        // Example: 12 months in a frame 3600 wide give bars 300 wide.
        const float w = float(double(frame.width) / double(k + 1));
        // The no-data text stays hidden even though no bars are drawn.
        if (!(max > 0))
            return model;
        for (qsizetype i = 0; i <= k; ++i) {
            if (!IsUsageNumber(usage.at(i), locale))
                continue;  // its place stays empty
            // A label list shorter than the usage list stops the graph at that bar.
            if (i >= labels.size())
                subscriptOutOfRange();
            const QString tag = tagOf(labels.at(i), usage.at(i), locale);
            // Month 0 sits at the right: with k = 11 and w = 300, i = 0 gives 3300 and i = 11
            // gives 0. A skipped month leaves its place empty.
            const float left = float(double(w) * double(k - i));
            model.bars.append(makeBar(int(i + 1), left, w, usage.at(i).toNumber(locale), max, tag, frame));
        }
    } catch (const RuntimeError& e) {
        model.errors.append({MonthGraph, e});
    }
    return model;
}

QString ShowMonthTotal(const UsageFigures& figures, const QLocale& locale)
{
    return QStringLiteral("Total for month: ") + figures.gvarUnratedUsage.toText(locale) +
           QStringLiteral(" Mbytes  ");
}

QString ShowLastUpdated(const UsageFigures& figures, const QLocale& locale)
{
    return QStringLiteral("Last updated: ") + figures.gvarLastUpdated.toText(locale);
}

ToolTipPlacement PlaceToolTip(const GraphBar& bar, double x, double y, double tipWidth, double tipHeight,
                              const GraphFrame& frame)
{
    // Each step on its own: one that overflows leaves its value as it was and the next goes on.
    const auto step = [](qint16& target, double value) {
        try {
            target = ToInteger16(value);
        } catch (const RuntimeError&) {
        }
    };
    ToolTipPlacement tip;
    qint16 left = 0;
    // The tip goes to the right of the bar. If it would pass the frame's right edge it moves to
    // the bar's left: a frame 3000 wide, bar.left 2500, x 0 and a tip 600 wide give 2700 + 600 >
    // 3000, so the tip moves to 2500 − 600 − 100 = 1800.
    step(left, double(bar.left) + x + 200);
    if (left + tipWidth > frame.width)
        step(left, double(bar.left) - tipWidth + x - 100);
    tip.left = left;
    qint16 top = 0;
    // The tip goes below the bar's top, moved up to frame.height − tipHeight when it would pass
    // the bottom. A step that overflows keeps the previous value, which starts at 0.
    step(top, double(frame.height) - double(bar.height) + y + 250);
    if (double(frame.height) - tipHeight < top)
        step(top, double(frame.height) - tipHeight);
    tip.top = top;
    tip.caption = bar.tag;
    return tip;
}

} // namespace brondel
