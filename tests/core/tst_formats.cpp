/*
 * Checks the formatting and parsing helpers, Variant and MersenneRandom against fixed expected
 * values, mostly through Qt Test's data-driven slots. Each slot ending in _data declares typed
 * columns and adds named rows. Qt Test then runs the slot of the same name once per row, and
 * QFETCH reads that row's columns by name and type. Helpers that depend on locale are always given
 * an explicit QLocale here. A failed conversion is expected to throw RuntimeError, and an
 * unreadable due time to give an empty optional.
 */
#include "core/Formats.h"
#include "core/Variant.h"
#include "platform/Random.h"
#include "platform/RuntimeError.h"

#include <QTest>

using namespace brondel;

// Q_OBJECT lets moc generate the meta-object through which QTest finds the private slots; the
// generated code comes in through the tst_formats.moc include at the end.
class TestFormats : public QObject
{
    Q_OBJECT
private slots:
    // These rows pin round-half-even: only exact .5 ties go to the even neighbour, and anything
    // else goes to the nearest integer. For example, 1603.95 is not a tie, so it gives 1604.
    // 2167.5 gives 2168 and 2166.5 gives 2166, and 0.5 gives 0. The tie -2.5 gives -2 rather than
    // being rounded away from zero.
    void roundHalfEven_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("37% of 4335") << 1603.95 << qint64(1604);
        QTest::newRow("tie up to even") << 2167.5 << qint64(2168);
        QTest::newRow("tie down to even") << 2166.5 << qint64(2166);
        QTest::newRow("half") << 0.5 << qint64(0);
        QTest::newRow("one and a half") << 1.5 << qint64(2);
        QTest::newRow("negative tie") << -2.5 << qint64(-2);
    }
    void roundHalfEven()
    {
        QFETCH(double, value);
        QFETCH(qint64, expected);
        QCOMPARE(RoundHalfEven(value), expected);
    }

    // en_AU and en_US expect the same string, day first, so the layout does not follow the
    // locale's own date order. Only the short month name changes, as in "Dez." or "déc.".
    void dueTime_data()
    {
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en_AU") << QStringLiteral("en_AU") << QStringLiteral("04 Dec 2026 09:47:01");
        QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("04 Dec 2026 09:47:01");
        QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral("04 Dez. 2026 09:47:01");
        QTest::newRow("fr_FR") << QStringLiteral("fr_FR") << QStringLiteral("04 déc. 2026 09:47:01");
    }
    void dueTime()
    {
        QFETCH(QString, localeName);
        QFETCH(QString, expected);
        const QLocale locale(localeName);
        const QDateTime dt(QDate(2026, 12, 4), QTime(9, 47, 1));
        const QString text = FormatDueTime(dt, locale);
        QCOMPARE(text, expected);
        // The text must read back to the identical QDateTime, seconds included, under the locale
        // that wrote it.
        QCOMPARE(ParseDueTime(text, locale), std::optional<QDateTime>(dt));
        // every month of the year survives the round trip in this locale
        for (int m = 1; m <= 12; ++m) {
            // Day 28 exists in every month, February included, so the date is valid for each m.
            // 23:00:59 covers a late hour and nonzero seconds.
            const QDateTime d(QDate(2027, m, 28), QTime(23, 0, 59));
            QCOMPARE(ParseDueTime(FormatDueTime(d, locale), locale), std::optional<QDateTime>(d));
        }
    }

    void dueTimeRoundTripsInEveryLocale()
    {
        // Some locales' short month names hold a blank ("de des.", "thg 12"); a due time that
        // does not read back is taken as unset and rewritten, so its job never comes due.
        QStringList failed;
        // With AnyLanguage, AnyScript and AnyTerritory, matchingLocales yields every locale Qt
        // knows. Failures are collected instead of stopping at the first, so one run shows how
        // widespread a break is.
        for (const QLocale& locale :
             QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
            for (int m = 1; m <= 12; ++m) {
                const QDateTime d(QDate(2027, m, 28), QTime(23, 0, 59));
                const QString text = FormatDueTime(d, locale);
                if (ParseDueTime(text, locale) != std::optional<QDateTime>(d))
                    failed << locale.name() + QStringLiteral(": ") + text;
            }
        }
        // The message lists at most the first ten failures, then the total; mid(0, 10) just
        // returns the whole list when there are fewer.
        QVERIFY2(failed.isEmpty(), qPrintable(failed.mid(0, 10).join(QStringLiteral("; "))
                                              + QStringLiteral(" (%1 in all)").arg(failed.size())));
    }

    // Each row must read as unset: empty text, a plain word, an unknown month name, an impossible
    // date (31 February), hour 24, and a date with no time.
    void dueTimeNotSet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("word") << QStringLiteral("soon");
        QTest::newRow("bad month") << QStringLiteral("14 Foo 2026 09:47:01");
        QTest::newRow("31 February") << QStringLiteral("31 Feb 2026 09:47:01");
        QTest::newRow("hour 24") << QStringLiteral("14 Dec 2026 24:00:00");
        QTest::newRow("no time") << QStringLiteral("14 Dec 2026");
    }
    void dueTimeNotSet()
    {
        QFETCH(QString, text);
        // The comparison with std::nullopt means bad text yields an empty optional, not an
        // exception or some default date.
        QCOMPARE(ParseDueTime(text, QLocale(QStringLiteral("en_AU"))), std::nullopt);
    }

    // de_DE writes the month as "Dez." (see dueTime_data), so this shows ParseDueTime also accepts
    // the English short name under that locale.
    void dueTimeEnglishAfterLocaleChange()
    {
        // a value written under an English locale still reads after the user switches locale
        QCOMPARE(ParseDueTime(QStringLiteral("14 Dec 2026 09:47:01"), QLocale(QStringLiteral("de_DE"))),
                 std::optional<QDateTime>(QDateTime(QDate(2026, 12, 14), QTime(9, 47, 1))));
    }

    void logDateTimeHasNoZone()
    {
        // The QDateTime is built in local time, which is why a zone abbreviation could appear if
        // the formatter added one.
        const QDateTime dt(QDate(2026, 12, 14), QTime(9, 47, 1));
        const QString text = FormatLogDateTime(dt, QLocale(QStringLiteral("en_AU")));
        // Only fragments are checked: a day/month/year prefix, the time, no zone name and no
        // comma. The rest of the locale's time style, such as an AM/PM marker, is left free.
        QVERIFY2(text.startsWith(QStringLiteral("14/12/2026 ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("9:47:01")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("UTC")) && !text.contains(QStringLiteral("AEDT")), qPrintable(text));
        QVERIFY(!text.contains(QLatin1Char(',')));
    }

    // Expected texts keep at most seven significant digits, use the locale's decimal separator,
    // never group thousands, never use an exponent and drop trailing zeros. For example, 1234.5678
    // gives 1234.568, and 31737864 gives 31737860 at seven digits. 0.0000123456789 gives
    // 0,00001234568 under de_DE.
    void speedText_data()
    {
        QTest::addColumn<float>("speed");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole") << 1500.0f << QStringLiteral("en_AU") << QStringLiteral("1500");
        QTest::newRow("fraction") << 1091.5f << QStringLiteral("en_AU") << QStringLiteral("1091.5");
        QTest::newRow("comma locale") << 1091.5f << QStringLiteral("de_DE") << QStringLiteral("1091,5");
        QTest::newRow("seven digits") << 1234.5678f << QStringLiteral("en_AU") << QStringLiteral("1234.568");
        QTest::newRow("no grouping") << 25000.25f << QStringLiteral("en_US") << QStringLiteral("25000.25");
        QTest::newRow("zero") << 0.0f << QStringLiteral("en_AU") << QStringLiteral("0");
        QTest::newRow("ten million and more: no exponent") << 31737864.0f << QStringLiteral("en_AU")
                                                          << QStringLiteral("31737860");
        QTest::newRow("tiny: no exponent") << 0.0000123456789f << QStringLiteral("de_DE")
                                          << QStringLiteral("0,00001234568");
        // 8.0 / 3.0 is computed as a double and then narrowed to float; at seven significant
        // digits it prints as 2.666667.
        QTest::newRow("8 bits over 3 ms") << float(8.0 / 3.0) << QStringLiteral("en_AU") << QStringLiteral("2.666667");
    }
    void speedText()
    {
        QFETCH(float, speed);
        QFETCH(QString, localeName);
        QFETCH(QString, expected);
        QCOMPARE(SpeedText(speed, QLocale(localeName)), expected);
    }

    // These locales have native digits, in some cases outside the first Unicode plane, yet every
    // expected speed uses ASCII digits. The decimal separator still follows the locale: U+066B for
    // ar_EG and fa_IR, and a comma for ar_MA and de_DE.
    void asciiDigitsInEveryLocale_data()
    {
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("speed"); // SpeedText(56880.29)
        QTest::newRow("Egyptian Arabic") << QStringLiteral("ar_EG") << QStringLiteral("56880\u066b29");
        QTest::newRow("Persian") << QStringLiteral("fa_IR") << QStringLiteral("56880\u066b29");
        QTest::newRow("Bengali") << QStringLiteral("bn_BD") << QStringLiteral("56880.29");
        QTest::newRow("Nepali") << QStringLiteral("ne_NP") << QStringLiteral("56880.29");
        QTest::newRow("Chakma, digits beyond the first plane")
            << QStringLiteral("ccp_BD") << QStringLiteral("56880.29");
        QTest::newRow("Moroccan Arabic") << QStringLiteral("ar_MA") << QStringLiteral("56880,29");
        QTest::newRow("German") << QStringLiteral("de_DE") << QStringLiteral("56880,29");
    }
    void asciiDigitsInEveryLocale()
    {
        QFETCH(QString, localeName);
        QFETCH(QString, speed);
        const QLocale locale(localeName);
        QCOMPARE(SpeedText(56880.29f, locale), speed);
        const QDateTime dt(QDate(2026, 12, 4), QTime(9, 47, 1));
        for (const QString& text : {FormatLogDateTime(dt, locale), FormatDueTime(dt, locale)}) {
            // A character passes only if it is not a digit or its code is below 128, which leaves
            // ASCII 0 to 9 as the only digits allowed.
            for (const QChar c : text)
                QVERIFY2(!c.isDigit() || c.unicode() < 128, qPrintable(text));
            // Requiring the year and minutes in ASCII keeps the loop above from passing on text
            // that has no digits at all.
            QVERIFY2(text.contains(QStringLiteral("2026")) && text.contains(QStringLiteral("47")),
                     qPrintable(text));
        }
        QCOMPARE(ParseDueTime(FormatDueTime(dt, locale), locale), std::optional<QDateTime>(dt));
    }

    // Going by these rows, the limit counts UTF-16 units and never splits a surrogate pair, while
    // the count left out is in whole characters. For example, "ab" plus a smile plus "cd" with
    // limit 3 keeps "ab", because the smile needs two units. The smile, c and d then count as 3.
    // One left out is written as "character", and several as "characters". A limit of zero or
    // below keeps nothing, and empty text gets no marker.
    void elideForDisplay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("expected");
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
        QTest::newRow("shorter") << QStringLiteral("abc") << 5 << QStringLiteral("abc");
        QTest::newRow("exactly the limit") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
        QTest::newRow("one over") << QStringLiteral("abcdef") << 5
                                  << QStringLiteral("abcde\u2026 (1 more character)");
        QTest::newRow("default limit")
            << QString(2500, QLatin1Char('x')) << 2000
            << QString(2000, QLatin1Char('x')) + QStringLiteral("\u2026 (500 more characters)");
        QTest::newRow("never half a character") << QStringLiteral("ab") + smile + QStringLiteral("cd") << 3
                                                << QStringLiteral("ab\u2026 (3 more characters)");
        QTest::newRow("characters left out, not units")
            << QStringLiteral("ab") + smile + smile << 2 << QStringLiteral("ab\u2026 (2 more characters)");
        QTest::newRow("nothing kept")
            << QStringLiteral("abc") << 0 << QStringLiteral("\u2026 (3 more characters)");
        QTest::newRow("negative limit")
            << QStringLiteral("abc") << -4 << QStringLiteral("\u2026 (3 more characters)");
        QTest::newRow("empty") << QString() << 0 << QString();
    }
    void elideForDisplay()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QFETCH(QString, expected);
        // The 2000 row goes through the one-argument overload, so it proves that the default limit
        // is 2000; every other row passes its limit explicitly.
        if (maxChars == 2000)
            QCOMPARE(ElideForDisplay(text), expected);
        else
            QCOMPARE(ElideForDisplay(text, maxChars), expected);
    }

    // ToCheckBoxValue accepts only 0, 1 and 2 after trimming blanks. ToBoolean reads each integer
    // row, with nonzero as true, and reads true or false in any case. Neither accepts "yes" or
    // empty text.
    void stored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("checkBox");   // -1: conversion fails
        QTest::addColumn<int>("boolean");    // -1: conversion fails
        QTest::newRow("0") << QStringLiteral("0") << 0 << 0;
        QTest::newRow("1") << QStringLiteral("1") << 1 << 1;
        QTest::newRow("2 greyed") << QStringLiteral("2") << 2 << 1;
        QTest::newRow("3") << QStringLiteral("3") << -1 << 1;
        QTest::newRow("word") << QStringLiteral("yes") << -1 << -1;
        QTest::newRow("True") << QStringLiteral("True") << -1 << 1;
        QTest::newRow("false lower") << QStringLiteral("false") << -1 << 0;
        QTest::newRow("TRUE upper") << QStringLiteral("TRUE") << -1 << 1;
        QTest::newRow("empty") << QString() << -1 << -1;
        QTest::newRow("padded") << QStringLiteral(" 1 ") << 1 << 1;
        QTest::newRow("huge") << QStringLiteral("99999") << -1 << 1;
    }
    void stored()
    {
        QFETCH(QString, text);
        QFETCH(int, checkBox);
        QFETCH(int, boolean);
        const QLocale l(QStringLiteral("en_AU"));
        // A negative column selects the branch that expects RuntimeError. Otherwise the result
        // must equal the column, and for the boolean column 1 means true.
        if (checkBox < 0)
            QVERIFY_THROWS_EXCEPTION(RuntimeError, ToCheckBoxValue(text, l));
        else
            QCOMPARE(ToCheckBoxValue(text, l), checkBox);
        if (boolean < 0)
            QVERIFY_THROWS_EXCEPTION(RuntimeError, ToBoolean(text, l));
        else
            QCOMPARE(ToBoolean(text, l), boolean == 1);
    }

    // Blanks around a number are ignored, but all-blank text is not numeric. The decimal separator
    // must be the locale's own, so "1.5" fails under de_DE. Infinity, NaN and 1e999, which
    // overflows a double, are rejected, while 1e3 is accepted.
    void numeric_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<bool>("numeric");
        QTest::newRow("port") << QStringLiteral("8080") << QStringLiteral("en_AU") << true;
        QTest::newRow("padded") << QStringLiteral(" 80 ") << QStringLiteral("en_AU") << true;
        QTest::newRow("empty") << QString() << QStringLiteral("en_AU") << false;
        QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("en_AU") << false;
        QTest::newRow("letters") << QStringLiteral("80a") << QStringLiteral("en_AU") << false;
        QTest::newRow("decimal") << QStringLiteral("1.5") << QStringLiteral("en_AU") << true;
        QTest::newRow("comma decimal") << QStringLiteral("1,5") << QStringLiteral("de_DE") << true;
        QTest::newRow("point in de") << QStringLiteral("1.5") << QStringLiteral("de_DE") << false;
        QTest::newRow("inf") << QStringLiteral("inf") << QStringLiteral("en_AU") << false;
        QTest::newRow("-inf") << QStringLiteral("-inf") << QStringLiteral("en_AU") << false;
        QTest::newRow("nan") << QStringLiteral("nan") << QStringLiteral("en_AU") << false;
        QTest::newRow("beyond double") << QStringLiteral("1e999") << QStringLiteral("en_AU") << false;
        QTest::newRow("exponent") << QStringLiteral("1e3") << QStringLiteral("en_AU") << true;
    }
    void numeric()
    {
        QFETCH(QString, text);
        QFETCH(QString, localeName);
        QFETCH(bool, numeric);
        QCOMPARE(IsNumeric(text, QLocale(localeName)), numeric);
    }

    // A default Variant is empty, counts as numeric with value 0 and gives empty text.
    // Variant::null() is a separate state: it is not numeric, and toText throws. A Variant holding
    // an empty QString is not equal to a default one. Non-numeric text throws from toNumber.
    void variant()
    {
        const QLocale l(QStringLiteral("en_AU"));
        QVERIFY(Variant().isEmpty());
        QVERIFY(Variant().isNumeric(l));
        QCOMPARE(Variant().toNumber(l), 0.0);
        QVERIFY(!Variant::null().isNumeric(l));
        QVERIFY(Variant::null().isNull());
        QVERIFY(Variant(QStringLiteral("12.5")).isNumeric(l));
        QCOMPARE(Variant(QStringLiteral("12.5")).toNumber(l), 12.5);
        QVERIFY(!Variant(QStringLiteral("n/a")).isNumeric(l));
        QVERIFY_THROWS_EXCEPTION(RuntimeError, Variant(QStringLiteral("n/a")).toNumber(l));
        QVERIFY(!Variant(QDateTime::currentDateTime()).isNumeric(l));
        QCOMPARE(Variant(3.5).toText(l), QStringLiteral("3.5"));
        QCOMPARE(Variant().toText(l), QString());
        QVERIFY_THROWS_EXCEPTION(RuntimeError, Variant::null().toText(l));
        QVERIFY(Variant(QString()) != Variant());
    }

    void randomStaysBelowOne()
    {
        MersenneRandom r;
        r.seed(42);
        // lo starts at 1 and hi at 0, so the first draw replaces both.
        double lo = 1, hi = 0;
        for (int i = 0; i < 100000; ++i) {
            const double v = r.next();
            QVERIFY(v >= 0.0 && v < 1.0);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // Over 100000 draws with seed 42, values must reach below 0.001 and above 0.999. This
        // catches a generator that covers only part of [0, 1).
        QVERIFY(lo < 0.001 && hi > 0.999);
        MersenneRandom a, b;
        a.seed(7);
        b.seed(7);
        QCOMPARE(a.next(), b.next());  // the seed decides the sequence
    }
};

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, with no GUI application, and runs
// every private slot of TestFormats.
QTEST_GUILESS_MAIN(TestFormats)
#include "tst_formats.moc"
