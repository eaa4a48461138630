/*
 * Drives the start-up sequence Main with hooks that only record their step names, then checks step
 * order, the first-run welcome, second-instance behaviour, error handling, and that CloseDown runs
 * all its steps. hooks builds the recording MainHooks. init clears the record, removes
 * settings.ini, creates fresh services with no log, and points the service host at svc.example so
 * the opened addresses are predictable.
 */
#include "TestDoubles.h"
#include "core/General.h"
#include "core/Startup.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <stdexcept>

using namespace brondel;
using namespace brondel::test;

class TestStartup : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_t;
    QStringList m_calls;

    // otherRunning is captured by value, so each MainHooks answers the instance check with the
    // flag it was built with; every other hook appends a fixed name to m_calls, and the window
    // hook picks its name from the minimized flag.
    MainHooks hooks(bool otherRunning = false)
    {
        MainHooks h;
        h.anotherInstanceRunning = [=] { return otherRunning; };
        h.activatePrevInstance = [this] { m_calls << QStringLiteral("activate"); };
        h.prepareEngine = [this] { m_calls << QStringLiteral("engine"); };
        h.addAutoStart = [this] { m_calls << QStringLiteral("autostart"); };
        h.loadMainWindow = [this](bool minimized) {
            m_calls << (minimized ? QStringLiteral("window hidden") : QStringLiteral("window shown"));
        };
        h.addTrayIcon = [this] { m_calls << QStringLiteral("tray"); };
        return h;
    }

private slots:
    void init()
    {
        m_calls.clear();
        QFile::remove(paths::configDir() + QStringLiteral("/settings.ini"));
        m_t = std::make_unique<TestServices>();
        m_t->log->DeleteLog();
        qputenv("BRONDEL_SERVICE_HOST", "svc.example");
    }
    void cleanup() { m_t.reset(); }

    void minimizedArgument_data()
    {
        // Only the exact word -minimized after the program name counts, in any letter case; a
        // trailing blank, a further word or another switch does not.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("minimized");
        QTest::newRow("none") << QStringList{QStringLiteral("brondel")} << false;
        QTest::newRow("lower") << QStringList{QStringLiteral("brondel"), QStringLiteral("-minimized")} << true;
        QTest::newRow("mixed case") << QStringList{QStringLiteral("brondel"), QStringLiteral("-MiniMIZED")} << true;
        QTest::newRow("trailing blank") << QStringList{QStringLiteral("brondel"), QStringLiteral("-minimized ")} << false;
        QTest::newRow("further word")
            << QStringList{QStringLiteral("brondel"), QStringLiteral("-minimized"), QStringLiteral("now")} << false;
        QTest::newRow("other") << QStringList{QStringLiteral("brondel"), QStringLiteral("/min")} << false;
    }
    void minimizedArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, minimized);
        QCOMPARE(IsMinimizedArgument(ArgumentText(args)), minimized);
    }

    void firstStartWelcomesOnce_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << int(MsgAnswer::Yes);
        QTest::newRow("no") << int(MsgAnswer::No);
    }
    void firstStartWelcomesOnce()
    {
        QFETCH(int, answer);
        // The message box double answers the next question with this value.
        m_t->boxes.nextAnswer(MsgAnswer(answer));
        // With -minimized the window loads hidden, between the autostart and tray steps.
        QVERIFY(Main(QStringLiteral("-minimized"), m_t->services, hooks()));
        QCOMPARE(m_calls, (QStringList{QStringLiteral("engine"), QStringLiteral("autostart"),
                                       QStringLiteral("window hidden"), QStringLiteral("tray")}));
        QCOMPARE(m_t->boxes.shown.size(), 1);
        QCOMPARE(m_t->boxes.shown[0].title, QStringLiteral("Brondel V3.0"));
        QCOMPARE(m_t->boxes.shown[0].buttons, MsgButtons::YesNo);
        QCOMPARE(m_t->boxes.shown[0].icon, MsgIcon::Question);
        QCOMPARE(m_t->boxes.shown[0].text,
                 QStringLiteral("Welcome to the Brondel!\r\n\r\nSince this is the first time that you have run this "
                                "program you will need to go to the Velkor web site to get a Brondel Id.\r\n\r\n"
                                "Would you like to be sent there now?"));
        // Yes opens the service host's Profile wizard page with an empty Id; No opens nothing.
        if (MsgAnswer(answer) == MsgAnswer::Yes)
            QCOMPARE(m_t->browser.opened, QStringList{QStringLiteral("svc.example/velkor/Qorvane/Wizard/Profile.asp?Id=")});
        else
            QVERIFY(m_t->browser.opened.isEmpty());
        // FirstTime becomes "false" whichever answer is given, so the second Main shows no box.
        QCOMPARE(m_t->settings->get(settings::FirstTime),
                 QStringLiteral("false"));
        QVERIFY(Main(QString(), m_t->services, hooks()));
        QCOMPARE(m_t->boxes.shown.size(), 1);  // never again
    }

    void welcomeOnlyForExactTrue()
    {
        // FirstTime must be exactly "true": "True" gets no welcome and is left as it was.
        m_t->settings->set(settings::FirstTime, QStringLiteral("True"));
        QVERIFY(Main(QString(), m_t->services, hooks()));
        QVERIFY(m_t->boxes.shown.isEmpty());
        QCOMPARE(m_t->settings->get(settings::FirstTime), QStringLiteral("True"));
    }

    void secondInstanceTouchesNothing()
    {
        // With another instance running, Main returns false after only activating that instance,
        // and writes neither settings nor log.
        QVERIFY(!Main(QString(), m_t->services, hooks(true)));
        QCOMPARE(m_calls, QStringList{QStringLiteral("activate")});
        QVERIFY(m_t->boxes.shown.isEmpty());
        QVERIFY(!QFile::exists(m_t->settings->path()));
        QVERIFY(!QFile::exists(m_t->log->path()));
    }

    void errorInMainIsReportedAndWindowsStay()
    {
        auto h = hooks();
        // A throwing step stops the rest of the sequence, yet Main still returns true and logs the
        // error under the name Main.
        h.addAutoStart = [] { throw RuntimeError(53, QStringLiteral("File not found")); };
        QVERIFY(Main(QString(), m_t->services, h));
        QCOMPARE(m_calls, QStringList{QStringLiteral("engine")});
        QFile log(m_t->log->path());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Error occurred in Main: 53, File not found"));
    }

    void unwiredStepIsAnError()
    {
        auto h = hooks();
        // A null hook makes Main throw std::logic_error before any hook runs, so the hooks are
        // checked up front.
        h.addTrayIcon = nullptr;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, Main(QString(), m_t->services, h));
        QVERIFY(m_calls.isEmpty());
    }

    void closeDownRunsEveryStep()
    {
        QStringList done;
        // The second and third steps throw a RuntimeError and a std::runtime_error; CloseDown
        // still runs the last step and lets neither exception escape, or the compare would not be
        // reached.
        CloseDown({[&] { done << QStringLiteral("stats"); }, [] { throw RuntimeError(5, QStringLiteral("x")); },
                   [] { throw std::runtime_error("y"); }, [&] { done << QStringLiteral("unload"); }});
        QCOMPARE(done, (QStringList{QStringLiteral("stats"), QStringLiteral("unload")}));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
