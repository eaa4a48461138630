/*
 * Checks the due-time rules of three periodic jobs against a settings store on a fresh file, with
 * now passed in so each row fixes the clock. regularity::IntervalMinutes turns a tests-per-day
 * text into an interval, and CheckText judges what a user typed. TestScheduleTick, SurveyTick and
 * UsageTick each read a due time from the store, say whether their job runs, and may write a new
 * due time. In each tick row, a null stored text means nothing was stored beforehand, and a null
 * after text means the stored text must be unchanged.
 */
#include "TestDoubles.h"
#include "core/Formats.h"
#include "engine/Schedules.h"
#include "platform/RuntimeError.h"

#include <QFile>
#include <QTest>

using namespace brondel;
using namespace brondel::test;

namespace {
// Builds a local date-time on the given day of a fixed month, so rows name only day and time.
QDateTime at(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
}
} // namespace

// The due-time rules of the three periodic jobs, with "now" given by each case.
class TestSchedules : public QObject
{
    Q_OBJECT
    std::unique_ptr<SettingsStore> m_store;

private slots:
    void init()
    {
        // The file is removed before the store opens it, so every case starts with nothing stored.
        QFile::remove(paths::configDir() + QStringLiteral("/settings.ini"));
        m_store = std::make_unique<SettingsStore>(paths::configDir() + QStringLiteral("/settings.ini"));
    }

    void interval_data()
    {
        QTest::addColumn<QString>("perDay");
        QTest::addColumn<int>("minutes");
        // The interval is a day of 1440 minutes divided by the tests per day, then rounded: 1440 /
        // 12 = 120, 1440 / 7 = 205.71 gives 206, 1440 / 2.5 = 576; blanks around the number are
        // ignored.
        QTest::newRow("12") << QStringLiteral("12") << 120;
        QTest::newRow("48") << QStringLiteral("48") << 30;
        QTest::newRow("7 (205.71)") << QStringLiteral("7") << 206;
        QTest::newRow("1") << QStringLiteral("1") << 1440;
        QTest::newRow("blanks") << QStringLiteral(" 12 ") << 120;
        QTest::newRow("fraction") << QStringLiteral("2.5") << 576;
        // 0 cannot divide the day and throws; 0.01 gives 144000 minutes, more than 16 bits hold,
        // and throws too.
        QTest::newRow("0: error") << QStringLiteral("0") << -1;
        QTest::newRow("too small for 16 bits: error") << QStringLiteral("0.01") << -1;
    }
    void interval()
    {
        QFETCH(QString, perDay);
        QFETCH(int, minutes);
        // The C locale fixes '.' as the decimal point for texts such as 2.5.
        const QLocale c(QLocale::C);
        if (minutes < 0)
            QVERIFY_THROWS_EXCEPTION(RuntimeError, regularity::IntervalMinutes(perDay, c));
        else
            QCOMPARE(regularity::IntervalMinutes(perDay, c), minutes);
    }

    void leavingTheBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("check");
        // The typed number is rounded first and then judged: rounded values 2 and 48 pass, 0 and
        // 49 fail, and text that is not a number is NotNumeric.
        QTest::newRow("0") << QStringLiteral("0") << int(regularity::Check::OutOfRange);
        QTest::newRow("-3") << QStringLiteral("-3") << int(regularity::Check::OutOfRange);
        QTest::newRow("60") << QStringLiteral("60") << int(regularity::Check::OutOfRange);
        QTest::newRow("48.4 rounds to 48") << QStringLiteral("48.4") << int(regularity::Check::Fine);
        QTest::newRow("48.6 rounds to 49") << QStringLiteral("48.6") << int(regularity::Check::OutOfRange);
        QTest::newRow("0.5 rounds to 0") << QStringLiteral("0.5") << int(regularity::Check::OutOfRange);
        QTest::newRow("1.5 rounds to 2") << QStringLiteral("1.5") << int(regularity::Check::Fine);
        QTest::newRow("abc") << QStringLiteral("abc") << int(regularity::Check::NotNumeric);
        QTest::newRow("empty") << QString() << int(regularity::Check::NotNumeric);
    }
    void leavingTheBox()
    {
        QFETCH(QString, text);
        QFETCH(int, check);
        QCOMPARE(int(regularity::CheckText(text, QLocale(QLocale::C))), check);
    }

    void beyond16BitsIsAnError()
    {
        // A number too big for 16 bits throws instead of being reported as OutOfRange.
        QVERIFY_THROWS_EXCEPTION(RuntimeError, regularity::CheckText(QStringLiteral("40000"), QLocale(QLocale::C)));
    }

    // stored due time, now -> run started, due time afterwards ("" = unchanged)
    void testSchedule_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("after");
        // With 12 tests a day the interval is 120 minutes. A missing or unreadable due time is set
        // five minutes after now, without a run.
        QTest::newRow("first tick: five minutes") << QString() << at(14, 9, 0) << false
                                                  << FormatDueTime(at(14, 9, 5));
        QTest::newRow("not a date: five minutes") << QStringLiteral("soon") << at(14, 9, 0) << false
                                                  << FormatDueTime(at(14, 9, 5));
        // A run starts only once now is past the due time. The next due time counts from now, not
        // from the old due time, so now 14:30 gives 16:30 and the missed slots are dropped.
        QTest::newRow("due half a minute ago") << FormatDueTime(at(14, 10, 0)) << at(14, 10, 0, 30) << true
                                               << FormatDueTime(at(14, 12, 0));
        QTest::newRow("slots missed are skipped") << FormatDueTime(at(14, 10, 0)) << at(14, 14, 30) << true
                                                  << FormatDueTime(at(14, 16, 30));
        QTest::newRow("exactly due: not yet") << FormatDueTime(at(14, 10, 0)) << at(14, 10, 0) << false << QString();
        // A due time more than one interval ahead is pulled in to now plus 120 minutes. In the
        // "tomorrow" row, 01:00 seen from 23:00 is exactly 120 minutes ahead, so it is kept.
        QTest::newRow("three days ahead: pulled in") << FormatDueTime(at(17, 10, 0)) << at(14, 10, 0) << false
                                                     << FormatDueTime(at(14, 12, 0));
        QTest::newRow("tomorrow: left") << FormatDueTime(at(15, 1, 0)) << at(14, 23, 0) << false << QString();
    }
    void testSchedule()
    {
        QFETCH(QString, stored);
        QFETCH(QDateTime, now);
        QFETCH(bool, runs);
        QFETCH(QString, after);
        // A null stored text leaves the key unset, giving the first-tick rows.
        if (!stored.isNull())
            m_store->setText(settings::AutomaticTest, stored);
        QCOMPARE(TestScheduleTick(*m_store, now, QStringLiteral("12"), true, QLocale(QLocale::C)), runs);
        QCOMPARE(m_store->text(settings::AutomaticTest), after.isNull() ? stored : after);
    }

    void realClockTickWithinTheDueSecondWaits()
    {
        // Storing and ticking at the same moment of the real clock checks that a due time read
        // back from the store does not count as passed.
        const QDateTime now = SystemClock().now();
        m_store->set(settings::AutomaticTest, now);
        QVERIFY(!TestScheduleTick(*m_store, now, QStringLiteral("12"), true, QLocale(QLocale::C)));
    }

    void testScheduleOffOrUnusable()
    {
        m_store->set(settings::AutomaticTest, at(14, 10, 0));
        const QLocale c(QLocale::C);
        // A run needs the box ticked and a usable tests-per-day text; abc, inf and nan give no
        // run.
        QVERIFY(!TestScheduleTick(*m_store, at(14, 11, 0), QStringLiteral("12"), false, c));
        QVERIFY(!TestScheduleTick(*m_store, at(14, 11, 0), QStringLiteral("abc"), true, c));
        QVERIFY(!TestScheduleTick(*m_store, at(14, 11, 0), QStringLiteral("inf"), true, c));
        QVERIFY(!TestScheduleTick(*m_store, at(14, 11, 0), QStringLiteral("nan"), false, c));
        // The interval is computed before the box is looked at: 0 fails even when off.
        QVERIFY_THROWS_EXCEPTION(RuntimeError, TestScheduleTick(*m_store, at(14, 11, 0), QStringLiteral("0"), false, c));
        // None of the calls above changed the stored due time.
        QCOMPARE(m_store->get(settings::AutomaticTest), at(14, 10, 0));
    }

    void survey_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("after");
        // The survey waits one minute on a first tick and ten minutes after a send: due 09:01 with
        // now 09:02 gives 09:12.
        QTest::newRow("first tick: one minute") << QString() << at(14, 9, 0) << false << FormatDueTime(at(14, 9, 1));
        QTest::newRow("not a date") << QStringLiteral("x") << at(14, 9, 0) << false << FormatDueTime(at(14, 9, 1));
        QTest::newRow("due") << FormatDueTime(at(14, 9, 1)) << at(14, 9, 2) << true << FormatDueTime(at(14, 9, 12));
        // A due time three hours ahead is pulled in to now plus ten minutes. One thirty minutes
        // ahead is kept, whether or not it lies in the next hour.
        QTest::newRow("three hours ahead") << FormatDueTime(at(14, 12, 30)) << at(14, 9, 10) << false
                                           << FormatDueTime(at(14, 9, 20));
        QTest::newRow("30 minutes ahead, next hour") << FormatDueTime(at(14, 10, 20)) << at(14, 9, 50) << false
                                                     << QString();
        QTest::newRow("30 minutes ahead, same hour") << FormatDueTime(at(14, 9, 40)) << at(14, 9, 10) << false
                                                     << QString();
    }
    void survey()
    {
        QFETCH(QString, stored);
        QFETCH(QDateTime, now);
        QFETCH(bool, sends);
        QFETCH(QString, after);
        if (!stored.isNull())
            m_store->setText(settings::ServiceStatus, stored);
        QCOMPARE(SurveyTick(*m_store, now, true, QStringLiteral("42")), sends);
        QCOMPARE(m_store->text(settings::ServiceStatus), after.isNull() ? stored : after);
    }

    void surveyNeedsTheBoxAndAnId()
    {
        // An empty id or an unticked box means no send and no due time written under Schedule /
        // Service Status.
        QVERIFY(!SurveyTick(*m_store, at(14, 9, 0), true, QString()));
        QVERIFY(!SurveyTick(*m_store, at(14, 9, 0), false, QStringLiteral("42")));
        QVERIFY(!m_store->stored(QStringLiteral("Schedule"), QStringLiteral("Service Status")));
    }

    void usage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("updates");
        QTest::addColumn<QString>("after");
        // Usage waits one minute on a first tick and an hour after an update: due 09:00 with now
        // 09:05 gives 10:05.
        QTest::newRow("first tick") << QString() << at(14, 9, 0) << false << FormatDueTime(at(14, 9, 1));
        QTest::newRow("due") << FormatDueTime(at(14, 9, 0)) << at(14, 9, 5) << true << FormatDueTime(at(14, 10, 5));
        // 12:05 seen from 09:55 lies three hour boundaries ahead (10, 11 and 12), so it is pulled
        // in to 10:55; 11:59 seen from 09:00 lies two ahead and is kept.
        QTest::newRow("3 hour boundaries ahead") << FormatDueTime(at(14, 12, 5)) << at(14, 9, 55) << false
                                                 << FormatDueTime(at(14, 10, 55));
        QTest::newRow("2 hour boundaries ahead") << FormatDueTime(at(14, 11, 59)) << at(14, 9, 0) << false
                                                 << QString();
    }
    void usage()
    {
        QFETCH(QString, stored);
        QFETCH(QDateTime, now);
        QFETCH(bool, updates);
        QFETCH(QString, after);
        if (!stored.isNull())
            m_store->setText(settings::TelstraUsage, stored);
        QCOMPARE(UsageTick(*m_store, now, true), updates);
        QCOMPARE(m_store->text(settings::TelstraUsage), after.isNull() ? stored : after);
        // With the box unticked, even a tick days later does nothing and keeps the due time.
        QVERIFY(!UsageTick(*m_store, at(20, 9, 0), false)); // unticked: nothing, due time kept
        QCOMPARE(m_store->text(settings::TelstraUsage), after.isNull() ? stored : after);
    }
};

QTEST_GUILESS_MAIN(TestSchedules)
#include "tst_schedules.moc"
