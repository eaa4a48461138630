/*
 * Runs the built tray program as a child process in a throwaway home, with its config, data and
 * runtime directories redirected through XDG variables and an offscreen platform. The first start,
 * run minimized, must log its start, write an autostart entry naming its own absolute path with
 * -minimized, and create a 30002-byte data file. Those writes are then removed, and a second start
 * must end with code 0 without recreating them or changing the settings, while the first keeps
 * running. A separate test checks the --version and --help output.
 */
#include "core/General.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace brondel;

// The tray program as a whole: its start, and a second start while it runs.
class TestApp : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

    // Every child gets the system environment with the XDG directories moved under m_home, so the
    // program writes only inside the temporary directory, and the offscreen platform lets it start
    // without a display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        return env;
    }
    QString path(const QString& relative) const { return m_home.filePath(relative); }
    QByteArray read(const QString& relative) const
    {
        QFile f(path(relative));
        // A missing or unreadable file gives an empty array, so a later contains or size check
        // fails instead of aborting the test.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The runtime directory is created and made owner-only before any start, since it is
        // needed before the first program starts.
        QDir().mkpath(path(QStringLiteral("run")));
        QFile::setPermissions(path(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // No welcome box: it would wait for an answer.
        QDir().mkpath(path(QStringLiteral("config/brondel")));
        QFile settings(path(QStringLiteral("config/brondel/settings.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[UI]\nFirst Time=false\n");
    }

    void startsThenSecondStartTouchesNothing()
    {
        QProcess first;
        first.setProcessEnvironment(environment());
        first.start(QStringLiteral(BRONDEL_PATH), {QStringLiteral("-minimized")});
        QVERIFY(first.waitForStarted());
        // The first start is asynchronous, so the log is polled for up to 20 seconds; the start
        // line is the sign that the program is up.
        QTRY_VERIFY_WITH_TIMEOUT(read(QStringLiteral("data/brondel/Log.txt")).contains(",Brondel V3.0 started,"), 20000);

        const QByteArray desktop = read(QStringLiteral("config/autostart/brondel.desktop"));
        QVERIFY(desktop.contains("\nExec=" + QFile::encodeName(QFileInfo(QStringLiteral(BRONDEL_PATH)).absoluteFilePath()) +
                                 " -minimized\n"));
        QCOMPARE(read(QStringLiteral("data/brondel/RandomData.dat")).size(), 30002);

        // Remove what a start writes, so that the second start could not hide a write.
        QVERIFY(QFile::remove(path(QStringLiteral("config/autostart/brondel.desktop"))));
        QVERIFY(QFile::remove(path(QStringLiteral("data/brondel/Log.txt"))));
        const QByteArray settingsBefore = read(QStringLiteral("config/brondel/settings.ini"));

        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(QStringLiteral(BRONDEL_PATH), QStringList());
        // The second start must end on its own within 20 seconds with a normal exit and code 0,
        // while the first is still running.
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!QFile::exists(path(QStringLiteral("config/autostart/brondel.desktop"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("data/brondel/Log.txt"))));
        QCOMPARE(read(QStringLiteral("config/brondel/settings.ini")), settingsBefore);
        QCOMPARE(first.state(), QProcess::Running);

        // terminate asks for an orderly end; if the first program has not ended after five
        // seconds, kill makes sure no child outlives the test.
        first.terminate();
        if (!first.waitForFinished(5000)) {
            first.kill();
            first.waitForFinished();
        }
    }

    void helpAndVersion()
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(BRONDEL_PATH), {QStringLiteral("--version")});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().startsWith("brondel 3.0"));
        // The same QProcess is reused only after the first run has finished.
        p.start(QStringLiteral(BRONDEL_PATH), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(10000));
        QVERIFY(p.readAllStandardOutput().contains("-minimized"));
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
