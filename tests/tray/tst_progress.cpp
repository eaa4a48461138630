/*
 * Checks the progress window: its first state, how a percentage turns into the pixel widths of the
 * done and rest parts of both bars, the timer that creeps the per-test bar forward, and how the
 * Cancel and Minimize buttons follow the run state. Each test builds its own frmProgress and calls
 * its setters and timer handler directly, so it never waits for a real timer tick.
 */
#include "tray/frmProgress.h"

#include <QLabel>
#include <QSignalSpy>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace brondel;

class TestProgress : public QObject
{
    Q_OBJECT
private slots:
    void loadState();
    void barWidths_data();
    void barWidths();
    void stageNameAndCreepingSwitch();
    void creepingStopsAtTheTrackWidth_data();
    void creepingStopsAtTheTrackWidth();
    void cancel();
    void minimizeHidesOnly();
};

void TestProgress::loadState()
{
    frmProgress w;
    QVERIFY(!w.mblnCancel());
    QVERIFY(w.cmdCancel()->isEnabled());
    QCOMPARE(w.cmdCancel()->text(), QStringLiteral("&Cancel"));
    QCOMPARE(w.lblNameOfTest()->text(), QStringLiteral("This Test:"));
    QVERIFY(!w.tmrAutoIncrement()->isActive());
    QCOMPARE(w.tmrAutoIncrement()->interval(), 1000);
    QVERIFY(!w.isModal());
}

void TestProgress::barWidths_data()
{
    // Each width is the percentage times the track width of 4335, rounded half to even. 50% gives
    // 2167.5, which becomes 2168, while 30% gives 1300.5, which becomes 1300.
    QTest::addColumn<int>("percentage");
    QTest::addColumn<int>("done");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("100") << 100 << 4335;
    QTest::newRow("37 (1603.95)") << 37 << 1604;
    QTest::newRow("50 (2167.5 to even)") << 50 << 2168;
    QTest::newRow("30 (1300.5 to even)") << 30 << 1300;
    QTest::newRow("10 (433.5 to even)") << 10 << 434;
    QTest::newRow("1 (43.35)") << 1 << 43;
}

void TestProgress::barWidths()
{
    QFETCH(int, percentage);
    QFETCH(int, done);
    frmProgress w;
    w.SetOverallProgress(percentage);
    w.SetTestProgress(percentage, QStringLiteral("Upload Speed Test"), false);
    for (const ProgressTrack* bar : {w.pctOverall(), w.pctThisTest()}) {
        // Both bars are checked the same way. The rest part starts where the done part ends, the
        // two widths add up to the track width, and both parts have the full track height.
        QCOMPARE(bar->rect(0).left, 0);
        QCOMPARE(bar->doneWidth(), done);
        QCOMPARE(bar->restLeft(), done);
        QCOMPARE(bar->restWidth(), ProgressTrack::TrackWidth - done);
        QCOMPARE(bar->rect(0).height, ProgressTrack::TrackHeight);
        QCOMPARE(bar->rect(1).height, ProgressTrack::TrackHeight);
    }
}

void TestProgress::stageNameAndCreepingSwitch()
{
    frmProgress w;
    w.SetTestProgress(40, QStringLiteral("Download Speed Test"), true);
    QCOMPARE(w.lblNameOfTest()->text(), QStringLiteral("Download Speed Test"));
    QVERIFY(w.tmrAutoIncrement()->isActive());
    // One timer tick adds 12 to the done width. 40% of 4335 is 1734, so the bar reaches 1746.
    w.tmrAutoIncrement_Timer();
    QCOMPARE(w.pctThisTest()->doneWidth(), 1734 + 12);

    // Off draws the given width and stops the creeping at once.
    w.SetTestProgress(50, QStringLiteral("Setting up:"), false);
    QVERIFY(!w.tmrAutoIncrement()->isActive());
    QCOMPARE(w.pctThisTest()->doneWidth(), 2168);
    QCOMPARE(w.lblNameOfTest()->text(), QStringLiteral("Setting up:"));
    // The overall bar never creeps.
    QCOMPARE(w.pctOverall()->doneWidth(), 0);
}

void TestProgress::creepingStopsAtTheTrackWidth_data()
{
    QTest::addColumn<int>("percentage");
    QTest::addColumn<int>("finalDone");
    QTest::addColumn<int>("finalRestWidth");
    // From 0: 362 steps of 12 reach 4344; the last step cannot shrink a rest of 3.
    QTest::newRow("from 0") << 0 << 4344 << 3;
    // From 4292 (99%): 4304, 4316, 4328, 4340; the rest goes 43, 31, 19, 7 and stays.
    QTest::newRow("from 99") << 99 << 4340 << 7;
    QTest::newRow("from 100") << 100 << 4335 << 0;
}

void TestProgress::creepingStopsAtTheTrackWidth()
{
    QFETCH(int, percentage);
    QFETCH(int, finalDone);
    QFETCH(int, finalRestWidth);
    frmProgress w;
    w.SetTestProgress(percentage, QStringLiteral("Contacting Velkor server"), true);
    const int start = w.pctThisTest()->doneWidth();
    // At 100% the bar already fills the track, so the single-step check is skipped, and the ticks
    // must leave the bar at 4335 with no rest.
    if (start < ProgressTrack::TrackWidth) {
        w.tmrAutoIncrement_Timer();
        QCOMPARE(w.pctThisTest()->doneWidth(), start + 12);
        QCOMPARE(w.pctThisTest()->restLeft(), start + 12);
        QCOMPARE(w.pctThisTest()->restWidth(), ProgressTrack::TrackWidth - start - 12);
    }
    // 500 ticks are more than the 362 needed from 0, so every row ends where the creeping stops.
    for (int i = 0; i < 500; ++i)
        w.tmrAutoIncrement_Timer();
    QCOMPARE(w.pctThisTest()->doneWidth(), finalDone);
    QCOMPARE(w.pctThisTest()->restLeft(), finalDone);
    QCOMPARE(w.pctThisTest()->restWidth(), finalRestWidth);
    // The done width may pass the track width by less than one step of 12, never by a whole step.
    QVERIFY(finalDone - ProgressTrack::TrackWidth <= 11);
}

void TestProgress::cancel()
{
    frmProgress w;
    // The spy counts cancel requests. The window only asks; the test moves the run state itself,
    // as the run would.
    QSignalSpy asked(&w, &frmProgress::cancelRequested);
    w.setRunState(RunState::Running);
    w.showProgress();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Escape is the Cancel button's key and does not close the window.
    QTest::keyClick(&w, Qt::Key_Escape);
    QCOMPARE(asked.size(), 1);
    QVERIFY(w.isVisible());

    // The run takes the request: the button waits.
    w.setRunState(RunState::Cancelling);
    QVERIFY(w.mblnCancel());
    QVERIFY(!w.cmdCancel()->isEnabled());
    QCOMPARE(w.cmdCancel()->text(), QStringLiteral("Wait..."));
    // A disabled button takes no second request.
    QTest::keyClick(&w, Qt::Key_Escape);
    QCOMPARE(asked.size(), 1);

    // The run's end hides the window and gives the button back.
    w.setRunState(RunState::Idle);
    QVERIFY(w.isHidden());
    QVERIFY(!w.mblnCancel());
    QVERIFY(w.cmdCancel()->isEnabled());
    QCOMPARE(w.cmdCancel()->text(), QStringLiteral("&Cancel"));
}

void TestProgress::minimizeHidesOnly()
{
    frmProgress w;
    w.SetOverallProgress(37);
    // Minimizing while a cancel is under way must not clear the cancel or redraw the bars, so the
    // overall bar keeps 37% of 4335, which is 1604.
    w.setRunState(RunState::Cancelling);
    w.showProgress();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.cmdMinimize()->click();
    QVERIFY(w.isHidden());
    QVERIFY(w.mblnCancel());
    QCOMPARE(w.pctOverall()->doneWidth(), 1604);
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
