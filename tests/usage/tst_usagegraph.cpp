/*
 * Checks the usage graph routines as plain functions: figures held in UsageFigures go in, and a
 * GraphModel comes out, holding bar rectangles, a base line, a no-data flag and the errors it
 * recorded. No window is involved. Local helpers build day slots and month lists from text values.
 * Other helpers reduce a model to "index@left" and "procedure number description" strings, so data
 * rows can list their expected results compactly. Separate tests cover the maximum used for
 * scaling, tooltip placement against the frame edges, and the total and last-updated captions in
 * several locales.
 */
#include "core/Formats.h"
#include "usage/UsageGraph.h"
#include "usage/UsagePages.h"

#include <QTest>
#include <cmath>

using namespace brondel;

namespace {

// Every drawing test uses this locale, so texts such as "20.5" parse with a decimal point.
const QLocale Au(QStringLiteral("en_AU"));
// The default frame is 5295 wide and holds 32 day slots. Dividing a bar's left by W turns it into
// a slot position, so 31 * W is the last slot.
const float W = 5295.0f / 32;  // 165.46875, the width of a day bar

// Figures are given as text Variants, which the graph code parses with the locale it is handed.
Variant text(const char* s)
{
    return Variant(QString::fromUtf8(s));
}

// Day slots from (usage, label) pairs, slot 0 first; the others Null as after a parse.
UsageFigures days(const QList<QPair<Variant, Variant>>& given)
{
    UsageFigures f;
    for (int i = 0; i < UsageFigures::DaySlots; ++i) {
        // Slots past the given pairs are set to Null, not left Empty; emptyDaySlotsAreZeroBars
        // shows that Empty slots draw differently.
        f.gvarDayUsage[i] = i < given.size() ? given[i].first : Variant::null();
        f.gvarDayLabels[i] = i < given.size() ? given[i].second : Variant::null();
    }
    return f;
}

// A month list has one entry per given value, so its length sets the bar width (5295 / size). Its
// labels are m0, m1 and so on, and are never checked.
UsageFigures months(const QList<Variant>& usage)
{
    UsageFigures f;
    f.gvarMonthUsage = usage;
    for (qsizetype i = 0; i < usage.size(); ++i)
        f.gvarMonthLabels << Variant(QStringLiteral("m%1").arg(i));
    return f;
}

// "index@left" of each bar, in drawing order, with the left in day or month widths.
QStringList places(const GraphModel& m, float width)
{
    QStringList out;
    for (const GraphBar& b : m.bars)
        out << QStringLiteral("%1@%2").arg(b.index).arg(double(b.left / width));
    return out;
}

QStringList errors(const GraphModel& m)
{
    QStringList out;
    // Errors are recorded in the model rather than thrown. Each is listed as procedure name, error
    // number and description, e.g. "GetArrayMax 6 Overflow".
    for (const GraphError& e : m.errors)
        out << QStringLiteral("%1 %2 %3").arg(e.procedure).arg(e.error.number()).arg(e.error.description());
    return out;
}

// The example: slot 0 holds 31.0 (A), slot 1 holds 20.5 (B), the rest Null.
UsageFigures dayExample()
{
    return days({{text("31.0"), text("A")}, {text("20.5"), text("B")}});
}

} // namespace

class TestUsageGraph : public QObject
{
    Q_OBJECT
private slots:
    // An error column of 6 or 9 expects GetArrayMax to throw a RuntimeError with that number: 6
    // for a value past float range, 9 for a list never filled. A 0 expects a returned maximum.
    // Texts that are Null, empty, NaN, infinite or negative add nothing, so the maximum never
    // drops below 0.
    void arrayMax_data()
    {
        QTest::addColumn<QList<Variant>>("values");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<float>("max");
        QTest::addColumn<int>("error");  // 0: none
        const QString au = QStringLiteral("en_AU");
        QTest::newRow("all Empty") << QList<Variant>(3) << au << 0.0f << 0;
        QTest::newRow("texts, Null and empty text")
            << QList<Variant>{text("20.5"), Variant::null(), text("31.0"), text("Null"), text("")} << au << 31.0f << 0;
        QTest::newRow("negatives never count") << QList<Variant>{text("-5"), Variant()} << au << 0.0f << 0;
        QTest::newRow("single precision") << QList<Variant>{text("20.1")} << au << 20.1f << 0;
        QTest::newRow("locale") << QList<Variant>{text("31,5"), text("4")} << QStringLiteral("de_DE") << 31.5f << 0;
        QTest::newRow("NaN and infinity are no numbers") << QList<Variant>{text("nan"), text("inf"), text("2")} << au
                                                         << 2.0f << 0;
        // 1e39 is above the largest float (about 3.4e38), so the whole call fails even though 2 is
        // valid.
        QTest::newRow("beyond single precision") << QList<Variant>{text("2"), text("1e39")} << au << 0.0f << 6;
        QTest::newRow("never created") << QList<Variant>() << au << 0.0f << 9;
    }
    void arrayMax()
    {
        QFETCH(QList<Variant>, values);
        QFETCH(QString, localeName);
        QFETCH(float, max);
        QFETCH(int, error);
        // A row passes either by returning the expected max with error 0, or by throwing the
        // expected number. A row that expects an error fails if nothing is thrown.
        try {
            QCOMPARE(GetArrayMax(values, QLocale(localeName)), max);
            QCOMPARE(error, 0);
        } catch (const RuntimeError& e) {
            QCOMPARE(e.number(), error);
        }
    }

    void dayExample()
    {
        // Default frame: the base line lies at y 965 across the full width of 5295, and bars are
        // scaled against a plot height of 975.
        const GraphModel m = DisplayDayGraph(::dayExample(), GraphFrame(), Au);
        QCOMPARE(m.baseLine.x1, 0.0f);
        QCOMPARE(m.baseLine.x2, 5295.0f);
        QCOMPARE(m.baseLine.y1, 965.0f);
        QCOMPARE(m.baseLine.y2, 965.0f);
        QCOMPARE(m.noDataVisible, std::optional<bool>(false));
        QVERIFY(m.errors.isEmpty());
        QCOMPARE(m.bars.size(), 2);

        // Day bars run from the last slot down to slot 0, left to right, and each index is its
        // slot plus one. Height is usage / max * 975, so 20.5 / 31.0 * 975 ≈ 644.76, and top = 975
        // - height keeps the bar's foot on the plot bottom.
        const GraphBar& b = m.bars[0];  // slot 1, leftmost
        QCOMPARE(b.index, 2);
        QCOMPARE(b.left, 0.0f);
        QCOMPARE(b.width, 165.46875f);
        QCOMPARE(b.height, float(20.5 / 31.0 * 975.0));
        QVERIFY(std::abs(b.height - 644.76f) < 0.01f);
        QCOMPARE(b.top, 975.0f - b.height);
        QCOMPARE(b.tag, QStringLiteral("B - 20.5 MB"));

        const GraphBar& a = m.bars[1];  // slot 0
        QCOMPARE(a.index, 1);
        QCOMPARE(a.left, 165.46875f);
        // Slot 0 holds the maximum, so it fills the full 975 and its top is 0.
        QCOMPARE(a.height, 975.0f);
        QCOMPARE(a.top, 0.0f);
        QCOMPARE(a.tag, QStringLiteral("A - 31.0 MB"));
    }

    void barsSnappedByTheWindow()
    {
        // A window whose bars keep whole pixels of 15 twips: the bar still ends on the bottom edge.
        GraphFrame frame;
        // The frame reports the height it actually applied: 644.76 twips rounds to 43 pixels,
        // which is 645 twips. The top is then taken from that value, 975 - 645 = 330.
        frame.reportedHeight = [](double twips) { return float(std::nearbyint(twips / 15) * 15); };
        const GraphModel m = DisplayDayGraph(::dayExample(), frame, Au);
        QCOMPARE(m.bars[0].height, 645.0f);
        QCOMPARE(m.bars[0].top, 330.0f);
    }

    void dayRules_data()
    {
        QTest::addColumn<UsageFigures>("figures");
        QTest::addColumn<bool>("noData");
        QTest::addColumn<QStringList>("places");  // index@left in bar widths
        QTest::addColumn<QStringList>("errors");

        // With no figures at all, or with only zeros, the no-data label shows and nothing is
        // reported.
        QTest::newRow("no figures ever") << UsageFigures() << true << QStringList() << QStringList();
        QTest::newRow("all zero") << days({{text("0"), text("a")}}) << true << QStringList() << QStringList();
        // Slots with Null or empty text draw nothing and take no space. Slot 3 lands at 0 and slot
        // 0 at 1 width, right after it.
        QTest::newRow("reloaded Null and empty texts leave no gap")
            << days({{text("10"), text("a")}, {text("Null"), text("Null")}, {text(""), text("")}, {text("5"), text("d")}})
            << false << QStringList{"4@0", "1@1"} << QStringList();
        // Drawing starts at slot 2 (index 3). The -5 in slot 1 records error 380 and ends the
        // drawing, so slot 0 is never drawn, yet the no-data flag stays false.
        QTest::newRow("a negative amount stops the drawing")
            << days({{text("10"), text("a")}, {text("-5"), text("b")}, {text("4"), text("c")}}) << false
            << QStringList{"3@0"} << QStringList{"DisplayDayGraph 380 Invalid property value"};
        // When the maximum fails, no bars are drawn and the no-data label shows; the error is
        // recorded under GetArrayMax.
        QTest::newRow("a number beyond single precision")
            << days({{text("10"), text("a")}, {text("1e39"), text("b")}}) << true << QStringList()
            << QStringList{"GetArrayMax 6 Overflow"};
    }
    void dayRules()
    {
        QFETCH(UsageFigures, figures);
        QFETCH(bool, noData);
        QFETCH(QStringList, places);
        QFETCH(QStringList, errors);
        const GraphModel m = DisplayDayGraph(figures, GraphFrame(), Au);
        QCOMPARE(m.noDataVisible, std::optional<bool>(noData));
        QCOMPARE(::places(m, W), places);
        QCOMPARE(::errors(m), errors);
    }

    void emptyDaySlotsAreZeroBars()
    {
        // Slot 0 from a page, the others never written: every Empty slot is a bar of height 0.
        UsageFigures f;
        f.gvarDayUsage[0] = text("10");
        f.gvarDayLabels[0] = text("01/12");
        const GraphModel m = DisplayDayGraph(f, GraphFrame(), Au);
        // A default UsageFigures leaves 31 slots Empty. Unlike Null slots, each still yields a bar
        // of height 0 resting on the plot bottom. Its tag joins an empty label and an empty usage
        // into " -  MB".
        QCOMPARE(m.bars.size(), 32);
        QCOMPARE(m.bars[0].index, 32);
        QCOMPARE(m.bars[0].height, 0.0f);
        QCOMPARE(m.bars[0].top, 975.0f);
        QCOMPARE(m.bars[0].tag, QStringLiteral(" -  MB"));
        QCOMPARE(m.bars[31].index, 1);
        QCOMPARE(m.bars[31].left, 31 * W);
        QCOMPARE(m.bars[31].top, 0.0f);
    }

    void monthExample()
    {
        // The monthly page of three rows: 01/12 20.5, 02/12 31.0, Total 51.5.
        UsageFigures f;
        const auto row = [](const char* label, const char* amount) {
            return QStringLiteral("<tr><td><strong>%1</strong></td><td><strong>%2</strong></td></tr>")
                .arg(QLatin1String(label), QLatin1String(amount));
        };
        // ParseMonthlyUsage fills the month lists from the table rows, Total row included, which
        // gives three bars of width 5295 / 3 = 1765.
        QVERIFY(ParseMonthlyUsage(QStringLiteral("<table><tr><td><strong>MB</strong></td></tr>") +
                                      row("01/12", "20.5") + row("02/12", "31.0") + row("Total", "51.5"),
                                  f));
        const GraphModel m = DisplayMonthGraph(f, GraphFrame(), Au);
        QCOMPARE(m.baseLine.y1, 965.0f);
        QCOMPARE(m.noDataVisible, std::optional<bool>(false));
        QCOMPARE(m.bars.size(), 3);
        QCOMPARE(m.bars[0].index, 1);  // slot 0 rightmost
        // Month bars are drawn from slot 0 but placed right to left: slot 0 at 2 * 1765 = 3530,
        // slot 2 at 0. Heights are scaled to the Total 51.5, so slot 0 gets 20.5 / 51.5 * 975 ≈
        // 388.1.
        QCOMPARE(m.bars[0].left, 3530.0f);
        QCOMPARE(m.bars[0].width, 1765.0f);
        QCOMPARE(m.bars[0].height, float(20.5 / 51.5 * 975.0));
        QCOMPARE(m.bars[0].top, 975.0f - m.bars[0].height);
        QCOMPARE(m.bars[0].tag, QStringLiteral("01/12 - 20.5 MB"));
        QCOMPARE(m.bars[1].left, 1765.0f);
        QCOMPARE(m.bars[1].tag, QStringLiteral("02/12 - 31.0 MB"));
        QCOMPARE(m.bars[2].index, 3);
        // The Total is the maximum, so its bar reaches the top.
        QCOMPARE(m.bars[2].left, 0.0f);
        QCOMPARE(m.bars[2].top, 0.0f);
        QCOMPARE(m.bars[2].tag, QStringLiteral("Total - 51.5 MB"));
    }

    void monthRules_data()
    {
        QTest::addColumn<UsageFigures>("figures");
        QTest::addColumn<int>("noData");  // -1: unchanged
        QTest::addColumn<QStringList>("places");  // index@left in widths of a third
        QTest::addColumn<QStringList>("errors");

        // An empty month list fails twice with 9, once in GetArrayMax and once in
        // DisplayMonthGraph, and the no-data flag is left unset.
        QTest::newRow("never created") << UsageFigures() << -1 << QStringList()
                                       << QStringList{"GetArrayMax 9 Subscript out of range",
                                                      "DisplayMonthGraph 9 Subscript out of range"};
        // A single entry, whether a number or Empty, is not drawn and shows the no-data label.
        QTest::newRow("one month is no graph") << months({text("500")}) << 1 << QStringList() << QStringList();
        QTest::newRow("page without rows") << months({Variant()}) << 1 << QStringList() << QStringList();
        // All-zero months draw no bars, yet the no-data label stays hidden.
        QTest::newRow("all zero shows nothing") << months({text("0"), text("0"), Variant()}) << 0 << QStringList()
                                                << QStringList();
        // Unlike a day slot, a Null month keeps its place: slot 0 sits at 2 widths, slot 2 at 0,
        // and nothing at 1.
        QTest::newRow("a gap where no number")
            << months({text("10"), text("Null"), text("5")}) << 0 << QStringList{"1@2", "3@0"} << QStringList();
        // Slot 0 is drawn first. The -1 in slot 1 records error 380 and stops the drawing before
        // slot 2.
        QTest::newRow("a negative amount stops the drawing")
            << months({text("10"), text("-1"), text("5")}) << 0 << QStringList{"1@2"}
            << QStringList{"DisplayMonthGraph 380 Invalid property value"};
    }
    void monthRules()
    {
        QFETCH(UsageFigures, figures);
        QFETCH(int, noData);
        QFETCH(QStringList, places);
        QFETCH(QStringList, errors);
        const GraphModel m = DisplayMonthGraph(figures, GraphFrame(), Au);
        QCOMPARE(m.noDataVisible, noData < 0 ? std::nullopt : std::optional<bool>(noData == 1));
        QCOMPARE(::places(m, 5295.0f / 3), places);
        QCOMPARE(::errors(m), errors);
    }

    void toolTip_data()
    {
        QTest::addColumn<GraphBar>("bar");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<QSizeF>("tip");  // before its text changes
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");

        // Every expected place follows from the pointer at bar.left + x, bar.top + y. The tip goes
        // 200 right of it and 250 below, rounded half to even. If the tip's right end would pass
        // 5295, it flips to the pointer minus 100 minus its width. If its bottom would pass 975,
        // it is lifted to end there.
        const GraphModel day = DisplayDayGraph(::dayExample(), GraphFrame(), Au);
        const GraphBar b = day.bars[0];  // left 0, height 644.76
        const GraphBar a = day.bars[1];  // left 165.46875, full height
        GraphBar rightmost = a;
        rightmost.left = 31 * W;  // 5129.53125
        const QSizeF tip(900, 255);

        // slot 0 of the month example: left 3530, 1765 wide, 388.1 high
        UsageFigures monthFigures = months({text("20.5"), text("31.0"), text("51.5")});
        const GraphBar month = DisplayMonthGraph(monthFigures, GraphFrame(), Au).bars.at(0);

        // Across: 0 + 100 + 200 = 300. Down: 330.24 + 100 + 250 rounds to 680, and 680 + 255 stays
        // within 975.
        QTest::newRow("right of and below the pointer") << b << 100.0 << 100.0 << tip << 300 << 680;
        // 5030 + 200 + 900 passes 5295, so left = 5030 - 100 - 900 = 4030. The bottom also passes
        // 975, so top = 975 - 255 = 720.
        QTest::newRow("month bar: flipped and lifted") << month << 1500.0 << 10.0 << tip << 4030 << 720;
        // 3540 + 200 = 3740 fits. The top 846.9 rounds to 847, and 847 + 100 = 947 fits.
        QTest::newRow("month bar: as it is") << month << 10.0 << 10.0 << QSizeF(900, 100) << 3740 << 847;
        // The tip would start at 880.24 and end past 975, so it is lifted to 975 - 255 = 720.
        QTest::newRow("lifted to end at the bottom edge") << b << 100.0 << 300.0 << tip << 300 << 720;
        // 5179.53 + 200 + 900 passes the edge, so the left becomes 5179.53 - 1000, which rounds to
        // 4180.
        QTest::newRow("flipped left at the right edge") << rightmost << 50.0 << 0.0 << tip << 4180 << 250;
        // x = 4395: the tip ends exactly at the right edge and stays; one twip more flips it
        QTest::newRow("ending at the right edge stays") << a << 4029.53125 << 0.0 << tip << 4395 << 250;
        // 4196 + 200 + 900 = 5296 passes 5295, so left = 4196 - 1000 = 3196.
        QTest::newRow("one twip past the edge flips") << a << 4030.53125 << 0.0 << tip << 3196 << 250;
        // 166.5 + 200 = 366.5 rounds to the even 366, and 0.5 + 250 = 250.5 rounds to 250.
        QTest::newRow("halves go to even") << a << 1.03125 << 0.5 << QSizeF(100, 100) << 366 << 250;
        // Lifting a 1200-high tip to end at 975 gives -225; the top is not held at 0.
        QTest::newRow("not kept inside the top edge") << a << 0.0 << 0.0 << QSizeF(100, 1200) << 365 << -225;
        // Far past the edge, the flipped left would be near 39165, yet the expected left is 0; the
        // top is still 250.
        QTest::newRow("a step that overflows keeps 0") << a << 40000.0 << 0.0 << tip << 0 << 250;
    }
    void toolTip()
    {
        QFETCH(GraphBar, bar);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(QSizeF, tip);
        QFETCH(int, left);
        QFETCH(int, top);
        // Each row also checks that the caption is the bar's tag unchanged.
        const ToolTipPlacement p = PlaceToolTip(bar, x, y, tip.width(), tip.height());
        QCOMPARE(int(p.left), left);
        QCOMPARE(int(p.top), top);
        QCOMPARE(p.caption, bar.tag);
    }

    void captions_data()
    {
        QTest::addColumn<Variant>("unrated");
        QTest::addColumn<Variant>("updated");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("lastUpdated");
        const QDateTime when(QDate(2026, 12, 14), QTime(21, 5, 9));
        // Empty values leave the numbers blank, but the fixed text, including its two trailing
        // spaces, is kept.
        QTest::newRow("nothing yet") << Variant() << Variant() << QStringLiteral("en_AU")
                                     << QStringLiteral("Total for month:  Mbytes  ") << QStringLiteral("Last updated: ");
        QTest::newRow("single precision") << Variant::single(98.7f) << Variant(when) << QStringLiteral("en_AU")
                                          << QStringLiteral("Total for month: 98.7 Mbytes  ")
                                          << QStringLiteral("Last updated: ") + FormatLogDateTime(when, Au);
        // en_US prints no thousands separator here, so 1234567 comes out plain.
        QTest::newRow("seven digits, no grouping")
            << Variant::single(1234567.0f) << Variant(when) << QStringLiteral("en_US")
            << QStringLiteral("Total for month: 1234567 Mbytes  ")
            << QStringLiteral("Last updated: ") + FormatLogDateTime(when, QLocale(QStringLiteral("en_US")));
        // de_DE prints a decimal comma; an Empty date leaves only the prefix.
        QTest::newRow("decimal comma") << Variant::single(98.5f) << Variant() << QStringLiteral("de_DE")
                                       << QStringLiteral("Total for month: 98,5 Mbytes  ")
                                       << QStringLiteral("Last updated: ");
    }
    void captions()
    {
        QFETCH(Variant, unrated);
        QFETCH(Variant, updated);
        QFETCH(QString, localeName);
        QFETCH(QString, total);
        QFETCH(QString, lastUpdated);
        UsageFigures f;
        f.gvarUnratedUsage = unrated;
        f.gvarLastUpdated = updated;
        QCOMPARE(ShowMonthTotal(f, QLocale(localeName)), total);
        QCOMPARE(ShowLastUpdated(f, QLocale(localeName)), lastUpdated);
    }

    void nullCaptionIsTheCallersError()
    {
        UsageFigures f;
        f.gvarUnratedUsage = Variant::null();
        // Null, unlike Empty, makes ShowMonthTotal throw a RuntimeError instead of printing a
        // blank.
        QVERIFY_THROWS_EXCEPTION(RuntimeError, ShowMonthTotal(f, Au));
    }
};

QTEST_GUILESS_MAIN(TestUsageGraph)
#include "tst_usagegraph.moc"
