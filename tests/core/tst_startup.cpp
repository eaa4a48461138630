#include "core/General.h"
#include "core/Startup.h"
#include "platform/Browser.h"
#include "platform/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace brondel;

class TestStartup : public QObject
{
    Q_OBJECT
    ScriptedMessageBoxes m_boxes;
    RecordingBrowser m_browser;
    QStringList m_calls;

    MainHooks hooks(bool otherRunning = false)
    {
        MainHooks h;
        h.anotherInstanceRunning = [=] { return otherRunning; };
        h.activatePrevInstance = [this] { m_calls << QStringLiteral("activate"); };
        h.createRandomData = [this] { m_calls << QStringLiteral("random"); };
        h.loadTestResources = [this] { m_calls << QStringLiteral("resources"); };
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
        m_boxes = ScriptedMessageBoxes();
        m_browser.opened.clear();
        m_calls.clear();
        setMessageBoxes(&m_boxes);
        setBrowser(&m_browser);
        QFile::remove(SettingsStore().path());
        DeleteLog();
        qputenv("BRONDEL_SERVICE_HOST", "svc.example");
    }
    void cleanup()
    {
        setMessageBoxes(nullptr);
        setBrowser(nullptr);
    }

    void minimizedArgument_data()
    {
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
        m_boxes.nextAnswer(MsgAnswer(answer));
        QVERIFY(Main(QStringLiteral("-minimized"), hooks()));
        QCOMPARE(m_calls, (QStringList{QStringLiteral("random"), QStringLiteral("resources"), QStringLiteral("autostart"),
                                       QStringLiteral("window hidden"), QStringLiteral("tray")}));
        QCOMPARE(m_boxes.shown.size(), 1);
        QCOMPARE(m_boxes.shown[0].title, QStringLiteral("Brondel V3.0"));
        QCOMPARE(m_boxes.shown[0].buttons, MsgButtons::YesNo);
        QCOMPARE(m_boxes.shown[0].icon, MsgIcon::Question);
        QCOMPARE(m_boxes.shown[0].text,
                 QStringLiteral("Welcome to the Brondel!\r\n\r\nSince this is the first time that you have run this "
                                "program you will need to go to the Velkor web site to get a Brondel Id.\r\n\r\n"
                                "Would you like to be sent there now?"));
        if (MsgAnswer(answer) == MsgAnswer::Yes)
            QCOMPARE(m_browser.opened, QStringList{QStringLiteral("svc.example/velkor/Qorvane/Wizard/Profile.asp?Id=")});
        else
            QVERIFY(m_browser.opened.isEmpty());
        QCOMPARE(ReadSetting(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("true")),
                 QStringLiteral("false"));
        QVERIFY(Main(QString(), hooks()));
        QCOMPARE(m_boxes.shown.size(), 1);  // never again
    }

    void welcomeOnlyForExactTrue()
    {
        WriteSetting(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("True"));
        QVERIFY(Main(QString(), hooks()));
        QVERIFY(m_boxes.shown.isEmpty());
        QCOMPARE(ReadSetting(QStringLiteral("UI"), QStringLiteral("First Time"), QString()), QStringLiteral("True"));
    }

    void secondInstanceTouchesNothing()
    {
        QVERIFY(!Main(QString(), hooks(true)));
        QCOMPARE(m_calls, QStringList{QStringLiteral("activate")});
        QVERIFY(m_boxes.shown.isEmpty());
        QVERIFY(!QFile::exists(SettingsStore().path()));
        QVERIFY(!QFile::exists(LogFilePath()));
    }

    void errorInMainIsReportedAndWindowsStay()
    {
        auto h = hooks();
        h.loadTestResources = [] { throw RuntimeError(53, QStringLiteral("File not found")); };
        QVERIFY(Main(QString(), h));
        QCOMPARE(m_calls, QStringList{QStringLiteral("random")});
        QFile log(LogFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Error occurred in Main: 53, File not found"));
    }

    void closeDownRunsEveryStep()
    {
        QStringList done;
        CloseDown({[&] { done << QStringLiteral("stats"); }, [] { throw RuntimeError(5, QStringLiteral("x")); },
                   [] { throw std::runtime_error("y"); }, [&] { done << QStringLiteral("unload"); }});
        QCOMPARE(done, (QStringList{QStringLiteral("stats"), QStringLiteral("unload")}));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
