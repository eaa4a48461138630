/*
 * Tests SingleInstance across real processes. The binary starts itself with "--instance MODE NAME"
 * to act as another program instance, and its exit code tells whether it became primary, activated
 * the primary, or failed. The test process meanwhile holds the primary role. Its event loop, kept
 * running by QSignalSpy waits, serves the helper's activation request, so activateRequested can be
 * counted. Each test derives the instance name from its function name, so its lock and socket
 * files stay apart from those of other tests.
 */
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using brondel::SingleInstance;

namespace {

// Exit codes of the helper process (this binary started with "--instance").
enum HelperExit { Activated = 0, ActivationFailed = 1, BecamePrimary = 2 };

// Runs as a second program instance: the real start-up decision in its own process.
int runHelper(const QString& mode, const QString& name)
{
    SingleInstance instance(name);
    if (instance.tryBecomePrimary()) {
        // std::_Exit ends the process without running the SingleInstance destructor, which is what
        // leaves its files in place.
        if (mode == QLatin1String("crash"))
            std::_Exit(BecamePrimary); // leaves the lock and socket files behind
        return BecamePrimary;
    }
    // Tell the test that the lock was found taken before we start asking.
    QFile out;
    // Wraps the process's stdout. The flush makes the line reach the test at once, so
    // waitForReadyRead returns before activation begins.
    out.open(stdout, QIODevice::WriteOnly);
    out.write("secondary\n");
    out.flush();
    // The 60-second limit lets the helper keep trying while activationWaitsForLateListener starts
    // the primary late.
    return instance.activatePrevious(60000) ? Activated : ActivationFailed;
}

// Leaves a socket file that nobody listens on, as a killed process would.
void leaveDeadSocket(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, which the zero-initialised addr already
    // supplies after the copy.
    QVERIFY(size_t(native.size()) < sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // bind creates the socket file. Closing without listen leaves a file that no process accepts
    // connections on.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    // E.g. "tst-secondProcessActivatesPrimary"; both data rows of one test share a name.
    QString name() const { return QStringLiteral("tst-%1").arg(QLatin1String(QTest::currentTestFunction())); }

    static void startHelper(QProcess& helper, const QString& mode, const QString& name)
    {
        // The helper's stderr goes straight to the test's stderr, while its stdout stays readable
        // for the "secondary" line.
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--instance"), mode, name});
        QVERIFY2(helper.waitForStarted(), qPrintable(helper.errorString()));
    }

    // Waits while this process's event loop keeps serving the primary.
    static void waitForExit(QProcess& helper, int expectedCode)
    {
        // A helper that has already finished emits finished no more, so the spy waits only while
        // it still runs.
        if (helper.state() != QProcess::NotRunning) {
            QSignalSpy finished(&helper, &QProcess::finished);
            QVERIFY(finished.wait(60000));
        }
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), expectedCode);
    }

private slots:
    // Two helpers in a row must each activate the primary exactly once; the signal count rises by
    // one per helper.
    void secondProcessActivatesPrimary()
    {
        SingleInstance primary(name());
        QVERIFY(primary.tryBecomePrimary());
        QVERIFY(QFile::exists(primary.socketPath()));
        QSignalSpy activated(&primary, &SingleInstance::activateRequested);

        for (int run = 1; run <= 2; ++run) {
            QProcess helper;
            startHelper(helper, QStringLiteral("normal"), name());
            waitForExit(helper, Activated);
            QCOMPARE(activated.count(), run);
        }
        // A second object in this process is not primary either, and never asks itself.
        SingleInstance again(name());
        QVERIFY(!again.tryBecomePrimary());
        QVERIFY(primary.activatePrevious(100) == false);
        QCOMPARE(activated.count(), 2);
    }

    // The second process starts while the first holds the lock but does not listen yet.
    void activationWaitsForLateListener()
    {
        SingleInstance primary(name());
        // Takes the lock by hand, so the helper finds it taken while no socket listens yet.
        QLockFile early(primary.lockFilePath());
        QVERIFY(early.tryLock(0));

        QProcess helper;
        startHelper(helper, QStringLiteral("normal"), name());
        // The line means the helper has lost the lock and is now trying to reach a listener.
        QVERIFY(helper.waitForReadyRead(60000));
        QCOMPARE(helper.readLine(), QByteArray("secondary\n"));

        QSignalSpy activated(&primary, &SingleInstance::activateRequested);
        // Unlocking lets tryBecomePrimary take the lock and start listening, and the waiting
        // helper must then reach it.
        early.unlock();
        QVERIFY(primary.tryBecomePrimary());
        waitForExit(helper, Activated);
        QCOMPARE(activated.count(), 1);
    }

    void leftoversDoNotBlockNewPrimary_data()
    {
        QTest::addColumn<bool>("crashedProcess");
        QTest::newRow("crashed instance (lock and socket)") << true;
        QTest::newRow("dead socket file only") << false;
    }

    // Either a helper exits without cleanup, or only a socket file that nobody listens on is left.
    // In both cases tryBecomePrimary must succeed, and a new helper must activate it.
    void leftoversDoNotBlockNewPrimary()
    {
        QFETCH(bool, crashedProcess);
        SingleInstance primary(name());
        if (crashedProcess) {
            QProcess crashed;
            startHelper(crashed, QStringLiteral("crash"), name());
            waitForExit(crashed, BecamePrimary);
            QVERIFY(QFile::exists(primary.lockFilePath()));
        } else {
            QFile::remove(primary.socketPath());
            leaveDeadSocket(primary.socketPath());
        }
        // A failed QVERIFY inside startHelper, waitForExit or leaveDeadSocket only returns from
        // that helper, so the test checks for the failure itself before going on.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::exists(primary.socketPath()));

        QVERIFY(primary.tryBecomePrimary());
        QSignalSpy activated(&primary, &SingleInstance::activateRequested);
        QProcess helper;
        startHelper(helper, QStringLiteral("normal"), name());
        waitForExit(helper, Activated);
        QCOMPARE(activated.count(), 1);
    }

    // Destroying the primary removes its socket file. A helper started afterwards becomes primary,
    // and once it has exited a new object can take the role again.
    void successorTakesOverAfterPrimaryEnds()
    {
        QString socketPath;
        {
            SingleInstance primary(name());
            QVERIFY(primary.tryBecomePrimary());
            socketPath = primary.socketPath();
        }
        QVERIFY(!QFile::exists(socketPath));

        QProcess successor;
        startHelper(successor, QStringLiteral("normal"), name());
        waitForExit(successor, BecamePrimary);

        SingleInstance next(name());
        QVERIFY(next.tryBecomePrimary());
    }

    void secondaryWithoutPrimaryGivesUp()
    {
        // The lock is taken, but nobody ever answers.
        SingleInstance probe(name());
        QLockFile held(probe.lockFilePath());
        QVERIFY(held.tryLock(0));
        SingleInstance secondary(name());
        QVERIFY(!secondary.tryBecomePrimary());
        // With nobody listening, activatePrevious gives up after its 200 ms and returns false.
        QVERIFY(!secondary.activatePrevious(200));
    }
};

int main(int argc, char** argv)
{
    // Exactly the flag plus a mode and a name select the helper role; any other command line runs
    // the tests.
    if (argc == 4 && std::strcmp(argv[1], "--instance") == 0) {
        QCoreApplication app(argc, argv);
        return runHelper(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
