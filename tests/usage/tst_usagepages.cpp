/*
 * Checks the three usage-page parsers against hand-built HTML pages. Small helpers build pages
 * from a marker paragraph, or from a header row plus numbered rows, and turn the parsed
 * UsageFigures back into "label|amount" strings, so each data row can state its expectation as a
 * plain list. Every test starts from oldFigures() and keeps a copy. After parsing, it puts back
 * the fields that parser may touch, so one final equality shows that nothing else changed. The
 * error cases queue answers for a scripted message box and check the retry prompt's text and how
 * many times it appears.
 */
#include "core/General.h"
#include "TestDoubles.h"
#include "usage/UsagePages.h"

#include <QTest>

using namespace brondel;
using namespace brondel::test;

namespace {

// The tests expect this text to be matched exactly: the same marker in capitals ("marker in
// capitals") is not found.
const QString Marker = QStringLiteral("<strong>Current Month&#39;s Unrated Usage<sup>+</sup>: </strong>");
// Far beyond any 16-bit position.
const QString LongFiller = QString(70000, QLatin1Char('x'));

// The </font> closing the paragraph matters: the error cases show that the unrated parser fails
// when no </font> follows the marker.
QString unratedPage(const QString& afterMarker)
{
    return QStringLiteral("<html><body><p><font face=\"Arial\">") + Marker + afterMarker +
           QStringLiteral("</font></p></body></html>");
}

// Both cells are wrapped in strong tags, which the daily and monthly parsers read as the label and
// the amount of a row.
QString row(const QString& label, const QString& amount)
{
    return QStringLiteral("<tr><td><strong>") + label + QStringLiteral("</strong></td><td><strong>") + amount +
           QStringLiteral("</strong></td></tr>\r\n");
}

// A usage table: the header row holds the marker, then the given rows.
QString table(const QString& rows, const QString& after = QString())
{
    // `after` lands between </table> and </html>, so a case can place rows beyond the table
    // itself.
    return QStringLiteral("<html><table>\r\n<tr><td><strong>Date</strong></td><td><strong>MB</strong></td></tr>\r\n") +
           rows + QStringLiteral("</table>") + after + QStringLiteral("</html>");
}

// Row i gets label "d<i>" and amount "<i>", so rows(3) stores d1|1, d2|2, d3|3, the same strings
// numberedRows(3) lists.
QString rows(int count)
{
    QString out;
    for (int i = 1; i <= count; ++i)
        out += row(QStringLiteral("d%1").arg(i), QString::number(i));
    return out;
}

// Three rows, the last a total: the daily parser keeps the first two, and the monthly parser keeps
// all three.
const QString Example = table(row(QStringLiteral("01/12"), QStringLiteral("20.5")) +
                              row(QStringLiteral("02/12"), QStringLiteral("31.0")) +
                              row(QStringLiteral("Total"), QStringLiteral("51.5")));

// "label|amount" per slot; "~" stands for Empty, "#" for Null.
QString slotText(const Variant& v)
{
    // Empty and Null carry no text, so they get signs that no label or amount in these pages uses.
    if (v.isEmpty())
        return QStringLiteral("~");
    if (v.isNull())
        return QStringLiteral("#");
    return v.text();
}

// Lists every one of the DaySlots slots, so each expectation must cover the whole array, which
// expectDays pads out.
QStringList days(const UsageFigures& f)
{
    QStringList out;
    for (int i = 0; i < UsageFigures::DaySlots; ++i)
        out << slotText(f.gvarDayLabels[i]) + QLatin1Char('|') + slotText(f.gvarDayUsage[i]);
    return out;
}

// The size of the usage list sets the walk; the extra line makes labels and usage of different
// lengths fail the comparison.
QStringList months(const UsageFigures& f)
{
    QStringList out;
    for (qsizetype i = 0; i < f.gvarMonthUsage.size(); ++i)
        out << slotText(f.gvarMonthLabels.at(i)) + QLatin1Char('|') + slotText(f.gvarMonthUsage.at(i));
    if (f.gvarMonthLabels.size() != f.gvarMonthUsage.size())
        out << QStringLiteral("length mismatch");
    return out;
}

// The first slots as given, the rest filled with `rest`.
QStringList expectDays(const QStringList& first, const QString& rest)
{
    // Pads out to DaySlots entries: expectDays({"a|b"}, "#|#") gives "a|b" followed by DaySlots -
    // 1 copies of "#|#".
    QStringList out = first;
    while (out.size() < UsageFigures::DaySlots)
        out << rest;
    return out;
}

QStringList numberedRows(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << QStringLiteral("d%1|%1").arg(i);
    return out;
}

// Figures whose every day and month slot holds "old", to show what a parse leaves alone.
UsageFigures oldFigures()
{
    UsageFigures f;
    // A non-default unrated value, so a parse that stores nothing can be told apart from one that
    // stores zero.
    f.gvarUnratedUsage = Variant::single(12.5f);
    for (int i = 0; i < UsageFigures::DaySlots; ++i) {
        f.gvarDayUsage[i] = Variant(QStringLiteral("old"));
        f.gvarDayLabels[i] = Variant(QStringLiteral("old"));
    }
    // Five month slots: a monthly result of one or forty entries then shows that the lists are
    // replaced rather than written over in place.
    f.gvarMonthUsage = QList<Variant>(5, Variant(QStringLiteral("old")));
    f.gvarMonthLabels = QList<Variant>(5, Variant(QStringLiteral("old")));
    return f;
}

// What an untouched day slot prints as.
const QString Old = QStringLiteral("old|old");

} // namespace

class TestUsagePages : public QObject
{
    Q_OBJECT
private slots:
    // Columns: the page, the locale the number is read in, whether a value is expected to be
    // stored, and that value.
    void unrated_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<float>("value");  // when stored

        const QString en = QStringLiteral("en_AU");
        QTest::newRow("CR LF, blanks, MB") << unratedPage(QStringLiteral("\r\n   98.5 MB")) << en << true << 98.5f;
        QTest::newRow("MB right after") << unratedPage(QStringLiteral("98.5MB")) << en << true << 98.5f;
        // " 1\r\n234.25" must read as 1234.25, so line breaks inside the number are dropped before
        // it is converted.
        QTest::newRow("split by CR LF") << unratedPage(QStringLiteral(" 1\r\n234.25 MB ")) << en << true << 1234.25f;
        QTest::newRow("thousands separator") << unratedPage(QStringLiteral("1,234.5 MB")) << en << true << 1234.5f;
        QTest::newRow("decimal comma") << unratedPage(QStringLiteral("98,5 MB")) << QStringLiteral("de_DE") << true
                                       << 98.5f;
        // Under de_DE the point is not taken as the decimal separator, so nothing is stored, and
        // no box is shown either.
        QTest::newRow("decimal point under de_DE")
            << unratedPage(QStringLiteral("98.5 MB")) << QStringLiteral("de_DE") << false << 0.0f;
        // Compared as a float, so the stored value must be the single-precision 98.7.
        QTest::newRow("single precision") << unratedPage(QStringLiteral("98.7")) << en << true << 98.7f;
        QTest::newRow("other markup") << unratedPage(QStringLiteral("<b>98.5</b> MB")) << en << false << 0.0f;
        QTest::newRow("a tab before the number") << unratedPage(QStringLiteral("\t98.5 MB")) << en << true << 98.5f;
        QTest::newRow("empty") << unratedPage(QString()) << en << false << 0.0f;
        QTest::newRow("not a number") << unratedPage(QStringLiteral("nan")) << en << false << 0.0f;
        QTest::newRow("marker in capitals")
            << QStringLiteral("<html><body><font face=\"Arial\"><STRONG>Current Month&#39;s Unrated "
                              "Usage<sup>+</sup>: </STRONG>98.5 MB</font></body></html>")
            << en << false << 0.0f;
        // without the marker the text from the 64th character on is taken: here a number
        QTest::newRow("no marker, number at 64")
            << QString(63, QLatin1Char('x')) + QStringLiteral("77</font>") << en << true << 77.0f;
        // The 70,000-character prefix puts the marker past any 16-bit position; the value must
        // still be found.
        QTest::newRow("marker far into the page")
            << LongFiller + unratedPage(QStringLiteral(" 98.5 MB")) << en << true << 98.5f;
    }
    // None of these cases may show a box. The expectation is the copy with only the unrated field
    // replaced, and only when a value is stored. The field is compared on its own first so that a
    // failure prints the value.
    void unrated()
    {
        QFETCH(QString, page);
        QFETCH(QString, localeName);
        QFETCH(bool, stored);
        QFETCH(float, value);
        UsageFigures f = oldFigures();
        const UsageFigures before = f;
        ScriptedMessageBoxes boxes;
        QCOMPARE(ParseUnratedUsage(page, f, boxes, QLocale(localeName)), stored);
        QVERIFY(boxes.shown.isEmpty());
        UsageFigures expected = before;
        if (stored)
            expected.gvarUnratedUsage = Variant::single(value);
        QCOMPARE(f.gvarUnratedUsage, expected.gvarUnratedUsage);
        QVERIFY(f == expected);  // nothing else changes
    }

    void unratedError_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("reason");
        const QString invalid = QStringLiteral("5, Invalid procedure call or argument");
        QTest::newRow("no </font> after the marker") << Marker + QStringLiteral("98.5 MB") << invalid;
        QTest::newRow("short page") << QStringLiteral("<html>Login failed</html>") << invalid;
        // The only </font> ends before the 64th character, so reading from the fallback position
        // finds none.
        QTest::newRow("</font> only before 64")
            << QStringLiteral("<font>x</font>") + QString(100, QLatin1Char(' ')) << invalid;
        // 1e39 is larger than the largest single-precision value, so the reason is an overflow
        // rather than an invalid call.
        QTest::newRow("beyond single precision") << unratedPage(QStringLiteral("1e39 MB"))
                                                 << QStringLiteral("6, Overflow");
    }
    // Each case must fail, leave the figures as they were, and show the same prompt once per
    // queued answer.
    void unratedError()
    {
        QFETCH(QString, page);
        QFETCH(QString, reason);
        UsageFigures f = oldFigures();
        const UsageFigures before = f;
        ScriptedMessageBoxes boxes;
        // Yes tries the same step again: the cause lasts, so the box comes back until No.
        boxes.nextAnswer(MsgAnswer::Yes);
        boxes.nextAnswer(MsgAnswer::Yes);
        boxes.nextAnswer(MsgAnswer::No);
        QVERIFY(!ParseUnratedUsage(page, f, boxes, QLocale(QStringLiteral("en_AU"))));
        QVERIFY(f == before);
        // Three boxes for two Yes answers and a No: the step is retried twice before the parser
        // gives up.
        QCOMPARE(boxes.shown.size(), 3);
        for (const auto& box : std::as_const(boxes.shown)) {
            // Every box carries the fixed lead-in, then the reason, then the retry question, with
            // a Yes/No choice and an exclamation icon.
            QCOMPARE(box.text, QStringLiteral("An error occurred while attempting to load your usage statistics.  "
                                              "The operating system reports: ") +
                                   reason + QStringLiteral("\r\n\r\nWould you like to retry this operation?"));
            QCOMPARE(box.title, AppTitle);
            QCOMPARE(box.buttons, MsgButtons::YesNo);
            QCOMPARE(box.icon, MsgIcon::Exclamation);
        }
    }

    void daily_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("expected");

        // Of three rows, the last (the total) is not kept: 01/12 and 02/12 fill slots 0 and 1, and
        // every slot after them is Null.
        QTest::newRow("three rows: the last one cleared")
            << Example << true << expectDays({QStringLiteral("01/12|20.5"), QStringLiteral("02/12|31.0")}, "#|#");
        // A single row counts as the last one, so nothing is stored and every slot is Null.
        QTest::newRow("one row: all cleared") << table(rows(1)) << true << expectDays({}, "#|#");
        QTest::newRow("32 rows") << table(rows(32)) << true << expectDays(numberedRows(31), "#|#");
        // With 33 rows the parser returns false; the first 32 fill the slots and no clearing takes
        // place.
        QTest::newRow("33 rows: first 32 kept, none cleared")
            << table(rows(33)) << false << expectDays(numberedRows(32), Old);
        // Without the "MB" header nothing is read, yet the result is still true and every slot
        // keeps "old".
        QTest::newRow("no header: unchanged") << QStringLiteral("<table>") + rows(3) + QStringLiteral("</table>")
                                              << true << expectDays({}, Old);
        QTest::newRow("header in capitals: unchanged")
            << QStringLiteral("<table><tr><td><STRONG>MB</STRONG></td></tr>") + rows(3) + QStringLiteral("</table>")
            << true << expectDays({}, Old);
        // A row needs two strong cells; with none qualifying, the parser returns false and touches
        // nothing.
        QTest::newRow("no row qualifies: unchanged")
            << table(QStringLiteral("<tr><td><strong>only one</strong></td><td>5</td></tr>")) << false
            << expectDays({}, Old);
        QTest::newRow("rows in capitals: unchanged")
            << table(QStringLiteral("<TR><td><strong>a</strong><strong>1</strong></TR>")) << false
            << expectDays({}, Old);
        // The row with one bold cell does not count, so the total row is the last one and is the
        // row that is cleared.
        QTest::newRow("a row with one bold cell is skipped")
            << table(rows(2) + QStringLiteral("<tr><td><strong>x</strong></td><td>9</td></tr>") +
                     row(QStringLiteral("Total"), QStringLiteral("3")))
            << true << expectDays(numberedRows(2), "#|#");
        // An unterminated row stops the parse with false; the rows already stored stay, and the
        // Null clearing never runs.
        QTest::newRow("<tr> without </tr>: stored rows stay, none cleared")
            << table(rows(2) + QStringLiteral("<tr><td><strong>x</strong><strong>1</strong></td>")) << false
            << expectDays(numberedRows(2), Old);
        QTest::newRow("</strong> before <strong>")
            << table(rows(1) + QStringLiteral("<tr><td>x</strong><strong>1</strong></td></tr>")) << false
            << expectDays(numberedRows(1), Old);
        QTest::newRow("second cell's tags reversed")
            << table(rows(1) + QStringLiteral("<tr><td><strong>a</strong></strong>1<strong></td></tr>")) << false
            << expectDays(numberedRows(1), Old);
        // The scan goes on past the table; the footer row is captured and cleared, the total kept.
        QTest::newRow("rows after the table count")
            << table(rows(2) + row(QStringLiteral("Total"), QStringLiteral("3")),
                     QStringLiteral("<table><tr><td><strong>Help</strong> <strong>Contact</strong></td></tr></table>"))
            << true << expectDays(numberedRows(2) << QStringLiteral("Total|3"), "#|#");
        // CR, LF and tab are removed while blanks and inner tags stay, so " 0\r\n1/12 " is stored
        // as " 01/12 ".
        QTest::newRow("line breaks and tabs removed, blanks and markup kept")
            << table(QStringLiteral("<tr>\r\n\t<td><strong> 0\r\n1/12 </strong></td>\t<td><strong><i>2.5</i>"
                                    "</strong></td></tr>") +
                     rows(1))
            << true << expectDays({QStringLiteral(" 01/12 |<i>2.5</i>")}, "#|#");
        // Empty cells are stored as empty text, which prints as "|", not as Null.
        QTest::newRow("empty cells") << table(row(QString(), QString()) + rows(1)) << true
                                     << expectDays({QStringLiteral("|")}, "#|#");
        // the late row lies beyond character 140,000: it is captured, so row 3 is kept
        QTest::newRow("page longer than 16-bit positions")
            << LongFiller + table(rows(3), LongFiller + row(QStringLiteral("late"), QStringLiteral("7"))) << true
            << expectDays(numberedRows(3), "#|#");
    }
    // The result and the day slots are compared first. Then the day arrays are put back, so the
    // final equality covers every other field.
    void daily()
    {
        QFETCH(QString, page);
        QFETCH(bool, result);
        QFETCH(QStringList, expected);
        UsageFigures f = oldFigures();
        const UsageFigures before = f;
        QCOMPARE(ParseDailyUsage(page, f), result);
        QCOMPARE(days(f), expected);
        // the day parser touches nothing else
        f.gvarDayUsage = before.gvarDayUsage;
        f.gvarDayLabels = before.gvarDayLabels;
        QVERIFY(f == before);
    }

    // Amounts are kept as the page's text; after the three-row example, slot 2 holds Null.
    void dailyStoresText()
    {
        UsageFigures f;
        QVERIFY(ParseDailyUsage(Example, f));
        QCOMPARE(f.gvarDayUsage[1].type(), Variant::Type::Text);  // "31.0" stays text, not 31
        QCOMPARE(f.gvarDayUsage[1].text(), QStringLiteral("31.0"));
        QVERIFY(f.gvarDayUsage[2].isNull());
    }

    // Unlike the day parser, this one keeps the last row, has no row limit, and falls back to one
    // Empty slot when it finds nothing.
    void monthly_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("three rows, the last kept")
            << Example << true
            << QStringList{QStringLiteral("01/12|20.5"), QStringLiteral("02/12|31.0"), QStringLiteral("Total|51.5")};
        QTest::newRow("one row") << table(rows(1)) << true << numberedRows(1);
        // With no header the result is still true, and the lists shrink to a single Empty label
        // and amount.
        QTest::newRow("no header: one Empty slot") << QStringLiteral("<html>Login failed</html>") << true
                                                   << QStringList{QStringLiteral("~|~")};
        QTest::newRow("header, no row: one Empty slot") << table(QString()) << true
                                                        << QStringList{QStringLiteral("~|~")};
        QTest::newRow("no limit on rows") << table(rows(40)) << true << numberedRows(40);
        // An unterminated row returns false and leaves the rows read so far, followed by one Empty
        // slot.
        QTest::newRow("<tr> without </tr>: rows and a trailing Empty slot")
            << table(rows(2) + QStringLiteral("<tr><strong>x</strong><strong>1</strong>")) << false
            << (numberedRows(2) << QStringLiteral("~|~"));
        QTest::newRow("tags reversed") << table(rows(1) + QStringLiteral("<tr></strong>x<strong></tr>")) << false
                                       << (numberedRows(1) << QStringLiteral("~|~"));
        // The late row, beyond 140,000 characters, is kept as the last entry.
        QTest::newRow("page longer than 16-bit positions")
            << LongFiller + table(rows(2), LongFiller + row(QStringLiteral("late"), QStringLiteral("7"))) << true
            << (numberedRows(2) << QStringLiteral("late|7"));
    }
    // After the comparison the month lists are put back, so the equality checks that the monthly
    // parser touched nothing else.
    void monthly()
    {
        QFETCH(QString, page);
        QFETCH(bool, result);
        QFETCH(QStringList, expected);
        UsageFigures f = oldFigures();
        const UsageFigures before = f;
        QCOMPARE(ParseMonthlyUsage(page, f), result);
        QCOMPARE(months(f), expected);
        f.gvarMonthUsage = before.gvarMonthUsage;
        f.gvarMonthLabels = before.gvarMonthLabels;
        QVERIFY(f == before);
    }
};

// Runs without a GUI application object; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestUsagePages)
#include "tst_usagepages.moc"
