/*
 * A Qt Test suite that drives the main window `frmBrondel` without a user, through the test
 * doubles in `TestServices`: settings store, error recorder, message boxes, browser, clock, log
 * and consent. `init` gives each test fresh services, a random payload and a speed-test engine.
 * The window itself is built lazily by `window()` on first use, so any setting a test writes
 * before its first `window()` or `c<>()` call is what `Form_Load` reads. Resetting `m_window` and
 * calling `window()` again simulates a restart that reads back what was saved. A few tests start a
 * local service process or HTTP server and point the window at it through environment variables
 * read at the moment of the call.
 */
#include "HttpTestServer.h"
#include "SimProcess.h"
#include "TestCa.h"
#include "TestDoubles.h"
#include "core/Formats.h"
#include "engine/RandomData.h"
#include "engine/frmSpeedTest.h"
#include "mainwindow/UsageGraphView.h"
#include "mainwindow/frmBrondel.h"
#include "platform/Inet.h"
#include "usage/Statistics.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace brondel;
using namespace brondel::test;

namespace {
// Returns the whole file decoded as UTF-8, or an empty string when it cannot be opened, so a
// missing file and an empty one look the same to the checks that use it.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

// The main window, headless: its settings, the Id box, the pages, its states
// during a run and its timers with an injected clock.
class TestMainWindow : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_t;
    // The random data the engine sends; the engine is built on it and must not outlive it.
    std::unique_ptr<RandomPayload> m_payload;
    // The engine the window is built on; tests spy on its run-state signals directly.
    std::unique_ptr<frmSpeedTest> m_engine;
    // Null until `window()` first runs; tests reset it to simulate a restart.
    std::unique_ptr<frmBrondel> m_window;

    // The ini file behind the settings store; tests delete it, read its raw text, or put a
    // directory in its place.
    QString settingsPath() const { return paths::configDir() + QStringLiteral("/settings.ini"); }
    frmBrondel& window()
    {
        // `Form_Load` runs exactly once per window object, so the stored settings are read when
        // the window is first asked for, not when the test begins.
        if (!m_window) {
            m_window = std::make_unique<frmBrondel>(m_t->services, *m_engine);
            m_window->Form_Load();
        }
        return *m_window;
    }
    template <class T>
    T* c(const char* name)
    {
        // Looks a child control up by object name through the window, creating and loading the
        // window first if needed.
        return window().control<T>(QString::fromLatin1(name));
    }
    // Reads the raw text under section "UI". The "(none)" default lets a missing key be told apart
    // from one stored as an empty string.
    QString stored(const QString& key) { return m_t->settings->ReadSetting(QStringLiteral("UI"), key, QStringLiteral("(none)")); }

private slots:
    void init()
    {
        // These three removals make every test start like a fresh installation: no settings, no
        // usage history and no test resources file.
        QFile::remove(settingsPath());
        QFile::remove(paths::appFile(QStringLiteral("Stats.txt")));
        QFile::remove(frmSpeedTest::TestResourcesPath());
        m_t = std::make_unique<TestServices>();
        // Clears the log so the tests that search it see only lines written during this test.
        m_t->log->DeleteLog();
        // Every page and service URL the window builds begins with this host. `statesOfARun` and
        // `surveySendsAndLogsEachState` override it with their local servers.
        qputenv("BRONDEL_SERVICE_HOST", "svc.example");
        m_payload = std::make_unique<RandomPayload>(m_t->services, RandomDataPath());
        // The engine keeps a reference to the payload, and the window built later keeps one to the
        // engine and the services.
        m_engine = std::make_unique<frmSpeedTest>(m_t->services, *m_payload);
    }
    void cleanup()
    {
        // Torn down in the reverse order of construction, because the window refers to the engine
        // and services and the engine refers to the payload.
        m_window.reset();
        m_engine.reset();
        m_payload.reset();
        m_t.reset();
    }

    void freshInstallation()
    {
        QVERIFY(c<QCheckBox>("chkSchedule")->isChecked());
        QCOMPARE(c<QLineEdit>("txtRegularity")->text(), QStringLiteral("12"));
        QVERIFY(c<QCheckBox>("chkServiceStatusSurvey")->isChecked());
        QVERIFY(!c<QCheckBox>("chkMonitorUsage")->isChecked());
        QVERIFY(c<QRadioButton>("optPeriod1")->isChecked());
        QVERIFY(!c<QWidget>("fraBigPondUsage")->isVisibleTo(&window()));
        // no Id: the page buttons wait for one
        QVERIFY(!c<QPushButton>("cmdProfile")->isEnabled());
        QVERIFY(!c<QPushButton>("cmdResults")->isEnabled());
        QCOMPARE(window().windowTitle(), QStringLiteral("Velkor Brondel V3.0"));
        // The speed-test timer fires every 62 seconds on a fresh installation.
        QCOMPARE(window().tmrTestSpeed().interval(), 62000);
        QVERIFY(window().tmrTestSpeed().isActive() && window().tmrServiceStatusSurvey().isActive() &&
                window().tmrMonitorUsage().isActive());
        // loading changes nothing that is stored
        QVERIFY(window().SaveUserSettings());
        QVERIFY(!QFile::exists(settingsPath()));
    }

    void settingsRoundTrip()
    {
        window();
        c<QCheckBox>("chkMonitorUsage")->setChecked(true);
        c<QCheckBox>("chkSchedule")->setChecked(false);
        c<QLineEdit>("txtUsername")->setText(QStringLiteral("user@isp"));
        c<QLineEdit>("txtPassword")->setText(QStringLiteral("p&ss w=rd"));
        c<QRadioButton>("optPeriod0")->setChecked(true);
        QVERIFY(window().SaveUserSettings());
        // Check boxes are stored as "1"/"0", while the period options below are stored as
        // "True"/"False".
        QCOMPARE(stored(QStringLiteral("Monitor Usage")), QStringLiteral("1"));
        QCOMPARE(stored(QStringLiteral("ScheduleTesting")), QStringLiteral("0"));
        QCOMPARE(stored(QStringLiteral("By Month")), QStringLiteral("True"));
        QCOMPARE(stored(QStringLiteral("By Day")), QStringLiteral("False"));
        // Neither the value read through the store nor the raw file text holds the password as
        // typed.
        QVERIFY(!stored(QStringLiteral("Password")).contains(QStringLiteral("p&ss")));
        QVERIFY(!readText(settingsPath()).contains(QStringLiteral("p&ss")));

        // Simulated restart: the next `c<>()` builds a new window that loads what was just saved.
        m_window.reset();
        QVERIFY(c<QCheckBox>("chkMonitorUsage")->isChecked());
        // Restoring the monitoring box also shows the usage frame, not just the tick.
        QVERIFY(c<QWidget>("fraBigPondUsage")->isVisibleTo(&window()));
        QVERIFY(!c<QCheckBox>("chkSchedule")->isChecked());
        QCOMPARE(c<QLineEdit>("txtUsername")->text(), QStringLiteral("user@isp"));
        QCOMPARE(c<QLineEdit>("txtPassword")->text(), QStringLiteral("p&ss w=rd"));
        QVERIFY(c<QRadioButton>("optPeriod0")->isChecked());
    }

    // A password an older version stored in the clear is protected by the next save,
    // although the user did not change it.
    void plainPasswordIsProtectedAtTheNextSave()
    {
        // The password goes in raw, bypassing the protection, as an older file would hold it.
        m_t->settings->WriteSetting(QStringLiteral("UI"), QStringLiteral("Password"), QStringLiteral("letmein"));
        QCOMPARE(c<QLineEdit>("txtPassword")->text(), QStringLiteral("letmein"));
        QVERIFY(window().SaveUserSettings());
        QVERIFY(!readText(settingsPath()).contains(QStringLiteral("letmein")));
        // The typed getter still returns the plain password, so `get(settings::Password)` reads
        // through the protection the save applied.
        QCOMPARE(m_t->settings->get(settings::Password), QStringLiteral("letmein"));
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // The rows cover a check box stored as "2" (shown greyed), a stored "1.0" (ticked) and
        // "TRUE" in capitals (picks the month option).
        QTest::addColumn<int>("state"); // check state shown, -1 for the period options
        QTest::newRow("greyed") << QStringLiteral("ScheduleTesting") << QStringLiteral("2")
                                << int(Qt::PartiallyChecked);
        QTest::newRow("1.0 ticks") << QStringLiteral("Service Status Survey") << QStringLiteral("1.0")
                                   << int(Qt::Checked);
        QTest::newRow("month in capitals") << QStringLiteral("By Month") << QStringLiteral("TRUE") << -1;
    }
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(int, state);
        m_t->settings->WriteSetting(QStringLiteral("UI"), key, text);
        // By Day is set false as well, so only the month option is chosen at load.
        if (key == QLatin1String("By Month"))
            m_t->settings->WriteSetting(QStringLiteral("UI"), QStringLiteral("By Day"), QStringLiteral("false"));
        if (state < 0) {
            QVERIFY(c<QRadioButton>("optPeriod0")->isChecked());
            QVERIFY(!c<QRadioButton>("optPeriod1")->isChecked());
            // The month view without any month read yet: the two errors of a graph
            // drawn from arrays never created.
            QCOMPARE(m_t->errors.calls.size(), 2);
            QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("GetArrayMax"));
            QCOMPARE(m_t->errors.calls[1].name, QStringLiteral("DisplayMonthGraph"));
        } else {
            const char* name = key == QLatin1String("ScheduleTesting") ? "chkSchedule" : "chkServiceStatusSurvey";
            QCOMPARE(int(c<QCheckBox>(name)->checkState()), state);
            // The check-box rows load without reporting anything.
            QVERIFY(m_t->errors.calls.isEmpty());
        }
    }

    // A stored value that cannot be loaded is reported, the other settings load,
    // and the next save does not put the control's default over it.
    void damagedValueIsKept()
    {
        m_t->settings->WriteSetting(QStringLiteral("UI"), QStringLiteral("Monitor Usage"), QStringLiteral("lots"));
        m_t->settings->WriteSetting(QStringLiteral("UI"), QStringLiteral("ScheduleTesting"), QStringLiteral("yes"));
        m_t->settings->set(settings::BrondelId, QStringLiteral("42"));
        window();
        // Two damaged values give two reports; only the first is checked by name.
        QCOMPARE(m_t->errors.calls.size(), 2);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("LoadUserSettings"));
        QCOMPARE(c<QLineEdit>("txtBrondelId")->text(), QStringLiteral("42"));
        // a box that could not be loaded keeps the form's default: scheduled testing stays on
        QVERIFY(c<QCheckBox>("chkSchedule")->isChecked());
        QVERIFY(window().tmrTestSpeed().isActive());
        c<QLineEdit>("txtRegularity")->setText(QStringLiteral("6"));
        QVERIFY(window().SaveUserSettings());
        // Both unreadable values are still stored word for word after a save that changed another
        // box.
        QCOMPARE(stored(QStringLiteral("Monitor Usage")), QStringLiteral("lots"));
        QCOMPARE(stored(QStringLiteral("ScheduleTesting")), QStringLiteral("yes"));
        QCOMPARE(stored(QStringLiteral("Testing Regularity")), QStringLiteral("6"));
        // once the user sets the box, its value is saved
        c<QCheckBox>("chkMonitorUsage")->click();
        QVERIFY(window().SaveUserSettings());
        QCOMPARE(stored(QStringLiteral("Monitor Usage")), QStringLiteral("1"));
    }

    // Another program (the command-line client) stored an Id while the window
    // ran: saving the window's other settings does not write its old Id back.
    void otherWritersAreNotOverwritten()
    {
        m_t->settings->set(settings::BrondelId, QStringLiteral("old"));
        window();
        // A second store on the same file plays the other program, writing while the window still
        // holds "old".
        SettingsStore other(settingsPath());
        other.set(settings::BrondelId, QStringLiteral("new"));
        c<QCheckBox>("chkServiceStatusSurvey")->setChecked(false);
        QVERIFY(window().SaveUserSettings());
        // Read through the test's store after the save, this proves the file still holds the other
        // writer's Id.
        QCOMPARE(m_t->settings->get(settings::BrondelId), QStringLiteral("new"));
        QCOMPARE(stored(QStringLiteral("Service Status Survey")), QStringLiteral("0"));
    }

    // A save that fails while the window runs is silent; the failure is reported once, when the
    // program really closes.
    void unwritableSettingsAreReportedAtExit()
    {
        m_t->settings->set(settings::BrondelId, QStringLiteral("42"));
        window();
        // a directory in the file's place: nothing can be written
        QFile::remove(settingsPath());
        // `init` only calls `QFile::remove`, which cannot delete a directory, so this test must
        // remove it itself at the end.
        QVERIFY(QDir().mkpath(settingsPath()));
        c<QLineEdit>("txtBrondelId")->setText(QStringLiteral("43")); // each keystroke's save fails quietly
        QVERIFY(m_t->errors.calls.isEmpty());
        // With the closing-down flag set, `close()` really closes instead of hiding, and that
        // close runs the save that fails here.
        window().setClosingDown(true);
        QVERIFY(window().close());
        QCOMPARE(m_t->errors.calls.size(), 1);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("SaveUserSettings"));
        // The report also reaches the log file, not only the error recorder.
        QVERIFY(readText(m_t->log->path()).contains(QStringLiteral("Error occurred in SaveUserSettings")));
        // Removed here so that later tests can create the settings file again.
        QVERIFY(QDir(settingsPath()).removeRecursively());
    }

    void typingAnIdForgetsTheResourcesAndSaves()
    {
        window();
        QFile f(frmSpeedTest::TestResourcesPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Four CRLF-separated lines make a non-empty resources file for the keystroke to delete.
        f.write("0\r\np\r\n0\r\ns\r\n");
        f.close();
        // `keyClicks` appends to the box; each keystroke deletes the resources file and saves the
        // Id, so "4" then "2" leaves "42" stored.
        QTest::keyClicks(c<QLineEdit>("txtBrondelId"), QStringLiteral("4"));
        QVERIFY(!QFile::exists(frmSpeedTest::TestResourcesPath()));
        QCOMPARE(m_t->settings->get(settings::BrondelId), QStringLiteral("4"));
        // One character of Id is enough to enable both page buttons.
        QVERIFY(c<QPushButton>("cmdProfile")->isEnabled() && c<QPushButton>("cmdResults")->isEnabled());
        QTest::keyClicks(c<QLineEdit>("txtBrondelId"), QStringLiteral("2"));
        QCOMPARE(m_t->settings->get(settings::BrondelId), QStringLiteral("42"));
    }

    void leavingTheIdBoxTrimsBlanks()
    {
        window().show();
        // The focus changes below only produce focus-out events in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        auto* id = c<QLineEdit>("txtBrondelId");
        id->setFocus();
        id->setText(QStringLiteral("  42 \t "));
        c<QLineEdit>("txtRegularity")->setFocus();
        // Trimming takes the two leading spaces and the final space but stops at the tab, so "  42
        // \t " becomes "42 \t", and that trimmed text is what is saved.
        QCOMPARE(id->text(), QStringLiteral("42 \t"));
        QCOMPARE(m_t->settings->get(settings::BrondelId), QStringLiteral("42 \t"));
    }

    void pages_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("button");
        // Each row gives the Id typed, the button pressed and the one page expected to open.
        QTest::addColumn<QString>("opened"); // empty: nothing opens
        // The Id goes into the page address as typed, spaces and ampersand included, with no
        // encoding.
        QTest::newRow("profile") << QStringLiteral("a b&c") << QStringLiteral("profile")
                                 << QStringLiteral("svc.example/velkor/Qorvane/Wizard/Profile.asp?Id=a b&c");
        QTest::newRow("results") << QStringLiteral("42") << QStringLiteral("results")
                                 << QStringLiteral("svc.example/velkor/Qorvane/Results/EntryPoint.asp?Id=42");
        // An Id of blanks only opens no results page at all, while help and profile open with an
        // empty Id.
        QTest::newRow("results, blanks only") << QStringLiteral("  ") << QStringLiteral("results") << QString();
        QTest::newRow("help, no Id") << QString() << QStringLiteral("help")
                                     << QStringLiteral("svc.example/velkor/Qorvane/Help.asp?Id=");
        QTest::newRow("profile from the tray, no Id")
            << QString() << QStringLiteral("profile") << QStringLiteral("svc.example/velkor/Qorvane/Wizard/Profile.asp?Id=");
    }
    void pages()
    {
        QFETCH(QString, id);
        QFETCH(QString, button);
        QFETCH(QString, opened);
        c<QLineEdit>("txtBrondelId")->setText(id);
        if (button == QLatin1String("profile"))
            window().cmdProfile_Click();
        else if (button == QLatin1String("results"))
            window().cmdResults_Click();
        else
            window().lblHelp_Click();
        // The list is compared whole, so each click must open exactly one page, or none.
        QCOMPARE(m_t->browser.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
    }

    void pageFailureAsksToRetry()
    {
        m_t->browser.result = false;
        // Two answers are queued: Yes retries the failed page once, then No stops.
        m_t->boxes.nextAnswer(MsgAnswer::Yes);
        m_t->boxes.nextAnswer(MsgAnswer::No);
        window().lblHelp_Click();
        // Two attempts, one per message box.
        QCOMPARE(m_t->browser.opened.size(), 2);
        QCOMPARE(m_t->boxes.shown.size(), 2);
        QVERIFY(m_t->boxes.shown[0].text.startsWith(QStringLiteral(
            "An error occurred while attempting to load the help page.  The operating system reports: ")));
        QVERIFY(m_t->boxes.shown[0].text.endsWith(QStringLiteral("\r\n\r\nWould you like to retry this operation?")));
        QCOMPARE(m_t->boxes.shown[0].icon, MsgIcon::Exclamation);
        QCOMPARE(m_t->boxes.shown[0].buttons, MsgButtons::YesNo);
        // The retry dialog is the only report; nothing goes to the error recorder.
        QVERIFY(m_t->errors.calls.isEmpty());
    }

    void closingHidesUntilTheProgramEnds()
    {
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        // `close()` is refused and the window hides instead.
        QVERIFY(!window().close());
        QVERIFY(window().isHidden());

        // without a tray the window must stay reachable
        window().setTrayAvailable(false);
        QVERIFY(c<QPushButton>("cmdExit")->isVisibleTo(&window()));
        window().show();
        QVERIFY(!window().close());
        QVERIFY(window().isVisible() && window().isMinimized());
        QSignalSpy exit(&window(), &frmBrondel::exitRequested);
        c<QPushButton>("cmdExit")->click();
        // The Exit button emits `exitRequested` once instead of closing the window itself.
        QCOMPARE(exit.size(), 1);

        // the panel starts late: the minimised window goes to the tray that came
        window().trayAppeared();
        QVERIFY(window().isHidden());
        QVERIFY(!c<QPushButton>("cmdExit")->isVisibleTo(&window()));
    }

    void endOfSessionLetsTheWindowCloseAndSaves()
    {
        window().show();
        c<QLineEdit>("txtRegularity")->setText(QStringLiteral("3"));
        // The end-of-session hook sets the closing-down flag and saves before returning, so the
        // regularity typed just before is stored and `close()` then succeeds.
        window().msgHook_QueryEndSession();
        QVERIFY(window().mblnClosingDown());
        QCOMPARE(stored(QStringLiteral("Testing Regularity")), QStringLiteral("3"));
        QVERIFY(window().close());
    }

    void regularityBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        // Each row gives the text typed, the text left after focus moves away and the message
        // expected, if any.
        QTest::addColumn<QString>("message"); // empty: none
        const QString tooMany = QStringLiteral("The test cannot be run more than 48 times per day.");
        // Zero, a negative number and 60 all end as 48 with the same message.
        QTest::newRow("0") << QStringLiteral("0") << QStringLiteral("48") << tooMany;
        QTest::newRow("-3") << QStringLiteral("-3") << QStringLiteral("48") << tooMany;
        QTest::newRow("60") << QStringLiteral("60") << QStringLiteral("48") << tooMany;
        // The limit falls between 48.4 and 48.6: the first is kept unchanged, the second is reset
        // to 48.
        QTest::newRow("48.4 stays") << QStringLiteral("48.4") << QStringLiteral("48.4") << QString();
        QTest::newRow("48.6") << QStringLiteral("48.6") << QStringLiteral("48") << tooMany;
        // Non-numeric text is left in the box and focus is sent back to it.
        QTest::newRow("abc stays") << QStringLiteral("abc") << QStringLiteral("abc")
                                   << QStringLiteral("Number of times the test is to be run each day must be numeric.");
    }
    void regularityBox()
    {
        QFETCH(QString, typed);
        QFETCH(QString, after);
        QFETCH(QString, message);
        window().show();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        auto* box = c<QLineEdit>("txtRegularity");
        box->setFocus();
        box->setText(typed);
        // Moving focus away is what triggers the check, so the window must be active.
        c<QLineEdit>("txtBrondelId")->setFocus();
        QCOMPARE(box->text(), after);
        if (message.isEmpty()) {
            QVERIFY(m_t->boxes.shown.isEmpty());
            return;
        }
        QCOMPARE(m_t->boxes.shown.size(), 1);
        QCOMPARE(m_t->boxes.shown[0].text, message);
        QCOMPARE(m_t->boxes.shown[0].icon, MsgIcon::Information);
        // Only rejected text that stays in the box pulls focus back.
        if (after == typed)
            QCOMPARE(QApplication::focusWidget(), box); // back into the box
    }

    // Every edit of the box schedules a run for a minute later and ticks the box.
    void editingTheRegularitySchedulesSoon()
    {
        c<QCheckBox>("chkSchedule")->setChecked(false);
        c<QLineEdit>("txtRegularity")->setText(QStringLiteral("2"));
        // The next automatic run is due 60 seconds after the fixed test clock, whatever the box
        // held before.
        QCOMPARE(m_t->settings->get(settings::AutomaticTest), m_t->clock.nowValue.addSecs(60));
        QVERIFY(c<QCheckBox>("chkSchedule")->isChecked());
    }

    void scheduledRunStartsWithoutAnId()
    {
        window();
        // The due time is one second in the past, so the timer tick starts a run.
        m_t->settings->set(settings::AutomaticTest, m_t->clock.nowValue.addSecs(-1));
        QSignalSpy states(m_engine.get(), &frmSpeedTest::runStateChanged);
        // Refusing the download consent ends the run at once with a Declined outcome.
        m_t->consent.download = false; // the run stops at once: no service to call
        window().tmrTestSpeed_Timer();
        QVERIFY(!states.isEmpty());
        QCOMPARE(states.first().at(0).value<RunState>(), RunState::Running);
        QVERIFY(m_engine->lastOutcome().scheduled);
        QCOMPARE(m_engine->lastOutcome().kind, RunOutcome::Kind::Declined);
        // The next due time is counted from the old due time, not from now: -1 s plus 120 minutes,
        // which matches 24 hours shared among the default 12 runs a day.
        QCOMPARE(m_t->settings->get(settings::AutomaticTest), m_t->clock.nowValue.addSecs(-1 + 120 * 60));
        // The speed timer is stopped during a run and must be active again afterwards.
        QVERIFY(window().tmrTestSpeed().isActive()); // running again after the run
    }

    void emptyIdOpensTheProfileInsteadOfTesting()
    {
        c<QLineEdit>("txtBrondelId")->setText(QStringLiteral("   "));
        c<QLineEdit>("txtRegularity")->setText(QStringLiteral("5"));
        QSignalSpy states(m_engine.get(), &frmSpeedTest::runStateChanged);
        window().cmdTestSpeed_Click();
        // An Id of blanks starts no run; the profile page opens with an empty Id instead.
        QVERIFY(states.isEmpty());
        QCOMPARE(m_t->browser.opened,
                 QStringList{QStringLiteral("svc.example/velkor/Qorvane/Wizard/Profile.asp?Id=")});
        // The regularity typed just before is stored before the profile page opens.
        QCOMPARE(stored(QStringLiteral("Testing Regularity")), QStringLiteral("5")); // saved first
    }

    // Idle, Running, Cancelling and back, against the local service.
    void statesOfARun()
    {
        SimProcess sim;
        QVERIFY(sim.start({QStringLiteral("--sites"), QStringLiteral("12"), QStringLiteral("--pages"),
                           QStringLiteral("30"), QStringLiteral("--page-size"), QStringLiteral("100000"),
                           QStringLiteral("--rate-kbit"), QStringLiteral("20000")}));
        // Overrides the host set in `init`, so the run talks to the local process.
        qputenv("BRONDEL_SERVICE_HOST", sim.hostPort().toUtf8());
        // The payload must exist on disk before a run can send it.
        QVERIFY(m_payload->CreateRandomData());
        c<QLineEdit>("txtBrondelId")->setText(QStringLiteral("42"));
        auto* test = c<QPushButton>("cmdTestSpeed");
        QSignalSpy starting(&window(), &frmBrondel::runStarting);
        QSignalSpy finished(m_engine.get(), &frmSpeedTest::runFinished);

        test->click();
        QCOMPARE(starting.size(), 1);
        QCOMPARE(test->text(), QStringLiteral("&Cancel"));
        QVERIFY(test->isEnabled());
        // During a run the other buttons are disabled and the test and usage timers stop; the
        // survey timer keeps running.
        for (const char* name : {"cmdProfile", "cmdResults", "cmdUpdateUsageStats", "cmdOptions"})
            QVERIFY2(!c<QPushButton>(name)->isEnabled(), name);
        QVERIFY(!window().tmrTestSpeed().isActive() && !window().tmrMonitorUsage().isActive());
        QVERIFY(window().tmrServiceStatusSurvey().isActive());

        // A second click asks to cancel; the button shows "Wait..." and stays disabled until the
        // engine reports the run finished.
        test->click();
        QCOMPARE(test->text(), QStringLiteral("Wait..."));
        QVERIFY(!test->isEnabled());
        QCOMPARE(m_engine->runState(), RunState::Cancelling);

        // Allows up to 30 seconds for the cancelled run to wind down.
        QVERIFY(finished.wait(30000));
        QCOMPARE(m_engine->lastOutcome().kind, RunOutcome::Kind::Cancelled);
        QCOMPARE(test->text(), QStringLiteral("&Test Speed"));
        QVERIFY(test->isEnabled());
        for (const char* name : {"cmdProfile", "cmdResults", "cmdUpdateUsageStats", "cmdOptions"})
            QVERIFY2(c<QPushButton>(name)->isEnabled(), name);
        // Once the run finishes, the buttons and both stopped timers come back.
        QVERIFY(window().tmrTestSpeed().isActive() && window().tmrMonitorUsage().isActive());
    }

    void surveySendsAndLogsEachState()
    {
        HttpTestServer server;
        QVERIFY(server.listen());
        qputenv("BRONDEL_SERVICE_HOST", server.hostPort().toUtf8());
        // An Id containing a space, to show the survey request encodes it as %20, unlike the page
        // addresses.
        c<QLineEdit>("txtBrondelId")->setText(QStringLiteral("4 2"));
        // Due one second ago, so the survey tick sends a request.
        m_t->settings->set(settings::ServiceStatus, m_t->clock.nowValue.addSecs(-1));
        window().tmrServiceStatusSurvey_Timer();
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(server.requests().at(0).target, QByteArray("/velkor/Qorvane/API/ServiceStatus.asp?Id=4%202"));
        // Polled with `QTRY_VERIFY`, since the log line is only written once the reply comes back.
        QTRY_VERIFY(readText(m_t->log->path()).contains(QStringLiteral(",Service Status: 12,")));
        // The next survey is due 600 seconds from now, counted from the clock and not from the old
        // due time.
        QCOMPARE(m_t->settings->get(settings::ServiceStatus), m_t->clock.nowValue.addSecs(600));
    }

    void updateNeedsTheAccount()
    {
        c<QLineEdit>("txtUsername")->setText(QStringLiteral("me"));
        // A username without a password stops the update before it starts, with the message below.
        c<QPushButton>("cmdUpdateUsageStats")->click();
        QCOMPARE(m_t->boxes.shown.size(), 1);
        QCOMPARE(m_t->boxes.shown[0].text,
                 QStringLiteral("You must enter your Telstra Bigpond username and password.\r\n\r\n"
                                "Use the same format as you would when logging onto the Usage Stats web page."));
        QCOMPARE(m_t->boxes.shown[0].icon, MsgIcon::Information);
        QVERIFY(!window().usageMonitor().inetUsageStats().StillExecuting());
    }

    // The figures drawn as bars, the tip over a bar, and the same figures by day and
    // by month after a restart.
    void graphAndToolTip()
    {
        UsageFigures& f = window().figures();
        // Slot 0 holds 31.0 MB and slot 1 holds 20.5 MB; every other day slot is null, so only two
        // bars are drawn.
        f.gvarDayUsage[0] = Variant(QStringLiteral("31.0"));
        f.gvarDayLabels[0] = Variant(QStringLiteral("A"));
        f.gvarDayUsage[1] = Variant(QStringLiteral("20.5"));
        f.gvarDayLabels[1] = Variant(QStringLiteral("B"));
        for (int i = 2; i < UsageFigures::DaySlots; ++i)
            f.gvarDayUsage[i] = f.gvarDayLabels[i] = Variant::null();
        f.gvarMonthUsage = {Variant(QStringLiteral("900")), Variant(QStringLiteral("1200"))};
        f.gvarMonthLabels = {Variant(QStringLiteral("Dec")), Variant(QStringLiteral("Nov"))};
        f.gvarUnratedUsage = Variant::single(51.5f);
        f.gvarLastUpdated = Variant(m_t->clock.nowValue);
        c<QCheckBox>("chkMonitorUsage")->setChecked(true);
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        window().DisplayDayGraph();
        const UsageGraphView& graph = window().graph();
        QCOMPARE(graph.bars().size(), 2);
        // Slot 1 is drawn leftmost, so the slots are laid out in reverse order.
        QLabel* b = graph.bars().at(1); // slot 1, leftmost
        QVERIFY(b->isVisible());
        QCOMPARE(b->x(), 0);
        QVERIFY(graph.bars().at(0)->x() > b->x());
        // Bars scale to the largest figure, so slot 0's 31.0 MB bar reaches the top.
        QCOMPARE(graph.bars().at(0)->y(), 0); // the largest fills the height
        QVERIFY(c<QLabel>("lblNoData")->isHidden());

        QTest::mouseMove(b, QPoint(2, 2));
        QTRY_VERIFY(graph.lblToolTip()->isVisible());
        // The tip reads "label - value MB", here for slot 1.
        QCOMPARE(graph.lblToolTip()->text(), QStringLiteral("B - 20.5 MB"));
        QVERIFY(window().tmrHideToolTip().isActive());
        QCOMPARE(window().tmrHideToolTip().interval(), 1500);
        // The hide timer runs 1500 ms after the last mouse move; the 5 s timeout leaves room for
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(graph.lblToolTip()->isHidden(), 5000); // 1500 ms after the last move

        // Writes the history file that the restarted window reads.
        window().SaveStatistics();
        m_window.reset();
        // After the restart the day graph is drawn at load from the saved history, and the status
        // line uses the saved 51.5 total.
        QCOMPARE(window().graph().bars().size(), 2); // the day graph at load, from the history
        QVERIFY(c<QLabel>("lblUsageStatus")->text().startsWith(QStringLiteral("Total for month: 51.5")));
        c<QRadioButton>("optPeriod0")->click();
        // The month view shows one bar per saved month, here two.
        QCOMPARE(window().graph().bars().size(), 2);
        QVERIFY(!window().graph().bars().at(0)->isHidden() && !window().graph().bars().at(1)->isHidden());
        QVERIFY(m_t->errors.calls.isEmpty());
        // Removes the history so it does not leak into later tests.
        QFile::remove(paths::appFile(QStringLiteral("Stats.txt")));
    }

    // The hourly schedule starts a usage update with the account as the boxes hold it.
    void scheduledUsageUpdate()
    {
        QTemporaryDir dir;
        // Builds a throwaway certificate authority under the temporary directory for the local
        // usage service's TLS.
        const TestCa ca = makeTestCa(dir.path());
        QVERIFY(ca.ok);
        qputenv("BRONDEL_CA_FILE", ca.caFile.toUtf8());
        // Run after the CA variable is set, so the extra certificate is picked up.
        Inet::installExtraCertificates();
        SimProcess meter;
        QVERIFY(meter.start({QStringLiteral("--usage-cert"), ca.certFile, QStringLiteral("--usage-key"), ca.keyFile}));
        qputenv("BRONDEL_USAGE_METER_HOST", meter.usageHostPort().toUtf8());
        c<QCheckBox>("chkMonitorUsage")->setChecked(true);
        c<QLineEdit>("txtUsername")->setText(QStringLiteral("tester"));
        c<QLineEdit>("txtPassword")->setText(QStringLiteral("letmein"));
        // Usage update due one second ago, so the timer tick starts one.
        m_t->settings->set(settings::TelstraUsage, m_t->clock.nowValue.addSecs(-1));
        QSignalSpy finished(&window().usageMonitor(), &UsageMonitor::finished);
        window().tmrMonitorUsage_Timer();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // The next usage update is due one hour from now.
        QCOMPARE(m_t->settings->get(settings::TelstraUsage), m_t->clock.nowValue.addSecs(3600));
        QVERIFY(c<QLabel>("lblLastUpdated")->text().startsWith(QStringLiteral("Last updated: ")));
        // "Last updated: " is 14 characters, so any longer text means a time was filled in.
        QVERIFY(c<QLabel>("lblLastUpdated")->text().size() > 14);
        QVERIFY(!window().graph().bars().isEmpty());
    }

    // brondel-cli made a usage update while the window ran: shutdown does not put the
    // window's older figures over it, but a newer update of its own does replace it.
    void laterHistoryFromTheClientIsKept()
    {
        const QString path = paths::appFile(QStringLiteral("Stats.txt"));
        UsageFigures& mine = window().figures();
        mine.gvarUnratedUsage = Variant::single(10.0f);
        mine.gvarLastUpdated = Variant(m_t->clock.nowValue);
        UsageFigures client;
        client.gvarUnratedUsage = Variant::single(77.0f);
        // The client's figures are an hour newer than the window's, so the window's save must not
        // overwrite them.
        client.gvarLastUpdated = Variant(m_t->clock.nowValue.addSecs(3600));
        QVERIFY(brondel::SaveStatistics(path, client));

        window().SaveStatistics();
        UsageFigures read;
        LoadStatistics(path, read);
        // The file still holds the client's 77.0 after the window's save.
        QCOMPARE(read.gvarUnratedUsage, Variant::single(77.0f));

        // The window's own figures are now two hours newer, later than the client's one hour, so
        // this save replaces them.
        mine.gvarLastUpdated = Variant(m_t->clock.nowValue.addSecs(7200));
        window().SaveStatistics();
        LoadStatistics(path, read);
        QCOMPARE(read.gvarUnratedUsage, Variant::single(10.0f));
    }

    void usageFrameAndHeight()
    {
        // Taken with monitoring at its fresh-installation default, off.
        const int withUsage = window().height();
        c<QCheckBox>("chkMonitorUsage")->click();
        QVERIFY(c<QWidget>("fraBigPondUsage")->isVisibleTo(&window()));
        // Showing the usage frame makes the window taller.
        QVERIFY(window().height() > withUsage);
        // the buttons follow the window's bottom edge
        QVERIFY(c<QPushButton>("cmdTestSpeed")->geometry().bottom() < window().height());
        // The 5-pixel margin allows for the frame's edge when placing the button below it.
        QVERIFY(c<QPushButton>("cmdTestSpeed")->y() > c<QWidget>("fraBigPondUsage")->geometry().bottom() - 5);
        c<QCheckBox>("chkMonitorUsage")->click();
        // Hiding the frame again returns exactly the starting height.
        QCOMPARE(window().height(), withUsage);
    }
};

// Creates the `QApplication` and runs each private slot, with `init` and `cleanup` around each
// one; the moc include is needed because the `Q_OBJECT` class is defined in this `.cpp` file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
