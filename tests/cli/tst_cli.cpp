/*
 * Drives the command-line client binary against a simulated service that is started once for the
 * whole class, with each test given its own settings and data directories. init creates a fresh
 * QTemporaryDir and sets the simulator back to a 200 "OK" reply with an empty request log, and
 * cleanup deletes the directory. cli and cliWith run the client over pipes, and cliOnTerminal puts
 * it on a pseudo terminal to test prompts, echo and the progress bar. The helpers set,
 * storeAccount and setBrondelId write settings through the client's own config command. Each test
 * then checks the requests the simulator logged, the client's exit code and output, and the
 * settings file.
 */
#include "SimProcess.h"
#include "TestCa.h"
#include "platform/PasswordProtector.h"
#include "platform/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include <memory>

using brondel::test::SimProcess;

namespace {

// The outcome of one client run. It keeps its defaults, including exitCode -1, when the client did
// not start or was killed for running too long.
struct CliResult {
    int exitCode = -1; // -1 also when the client died of a signal
    QByteArray out;
    QByteArray err;
    bool echoAfter = false; // the terminal echoed input once the client had gone
};

// Keeps the simulator's logged request lines that begin with prefix, in their logged order. For
// example, "POST " counts posts, and a method plus path plus "?" selects one endpoint.
QList<QByteArray> requestsStarting(const QList<QByteArray>& all, const QByteArray& prefix)
{
    QList<QByteArray> out;
    for (const QByteArray& r : all)
        if (r.startsWith(prefix))
            out << r;
    return out;
}

// The value of one field of a query string such as "a=1&b=2".
QByteArray queryField(const QByteArray& request, const QByteArray& name)
{
    // For "GET /x?a=1&b=2 HTTP/1.1", q is 6 and end is 14, so mid(7, 7) gives "a=1&b=2" and field
    // "b" returns "2". Matching on name plus '=' keeps "ab=" from matching "a". An absent field
    // yields an empty array.
    const qsizetype q = request.indexOf('?');
    const qsizetype end = request.indexOf(' ', q);
    for (const QByteArray& item : request.mid(q + 1, end - q - 1).split('&'))
        if (item.startsWith(name + '='))
            return item.mid(name.size() + 1);
    return {};
}

// The exact consent texts the client prints. Tests match them whole to tell which of the two
// questions was asked.
const char* const DownloadConsentText =
    "The Brondel is about to connect to the Velkor web site to collect the "
    "precompiled list of fastest web sites in your country.";
const char* const UploadConsentText =
    "The Brondel is about to send your speed test results to the Velkor web site "
    "where you will be able to view them.";
// The start of the client's error line for a failed run; tests append the expected reason to it.
const char* const RunDidNotComplete = "brondel-cli: the test run did not complete: ";

} // namespace

// The real brondel-cli binary against the real velkor-sim, each run with its own
// settings and data directories.
class TestCli : public QObject
{
    Q_OBJECT
    SimProcess m_sim;
    // Held by pointer so that init can create a new directory for each test and cleanup can delete
    // it together with everything the client wrote.
    std::unique_ptr<QTemporaryDir> m_home;

    QString configHome() const { return m_home->filePath(QStringLiteral("config")); }
    QString settingsPath() const { return configHome() + QStringLiteral("/brondel/settings.ini"); }

    // Points the client's settings and data at the current test's directory and its service host
    // at the simulator's host and port.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("BRONDEL_SERVICE_HOST"), m_sim.hostPort());
        return env;
    }

    CliResult cli(const QStringList& args, const QByteArray& input = {}) { return cliWith(args, {}, input); }

    // With further environment entries ("NAME=value").
    CliResult cliWith(const QStringList& args, const QStringList& extraEnv, const QByteArray& input = {})
    {
        // BRONDEL_CA_FILE is dropped from the inherited environment, so the client trusts the test
        // CA only when a test passes it in extraEnv; the untrusted-meter case depends on this.
        QProcess p;
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("BRONDEL_CA_FILE"));
        for (const QString& e : extraEnv)
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(BRONDEL_CLI_PATH), args);
        CliResult r;
        if (!p.waitForStarted(15000))
            return r;
        // The input is written and the write channel is then closed, so the client sees end of
        // file right after it. An empty input is therefore an immediate end of file, which
        // passwordFromEmptyInput relies on.
        p.write(input);
        p.closeWriteChannel();
        // Each run is capped at two minutes; a run that hangs is killed and reported with the
        // default result.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // A crash or a signal is reported as -1, because the exit code Qt returns then carries no
        // meaning.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    // Runs the client with standard input and standard error on a pseudo terminal
    // (standard output stays a pipe). Each step types its text once the terminal
    // has shown its trigger; an empty trigger types ahead at once, an empty text
    // interrupts the client (SIGINT, as Ctrl-C would).
    using Step = QPair<QByteArray, QByteArray>;
    CliResult cliOnTerminal(const QStringList& args, const QList<Step>& steps, bool echo)
    {
        CliResult r;
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return r;
        // Echo is switched on or off on the slave side before the client starts. echoAfter later
        // reads the same flag back, to see what the client left behind.
        termios t{};
        tcgetattr(slave, &t);
        if (echo)
            t.c_lflag |= ECHO;
        else
            t.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(slave, TCSANOW, &t);
        // The master is made non-blocking, so a read in the notifier returns EAGAIN when nothing
        // is left instead of stalling the event loop.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

        QProcess p;
        p.setProcessEnvironment(environment());
        // This runs in the child before the client starts: standard input and standard error
        // become the terminal, while standard output stays the QProcess pipe.
        p.setChildProcessModifier([slave] {
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDERR_FILENO);
        });
        // next indexes the next step, and seen is the offset in r.err just past the last trigger
        // matched. A prompt shown twice is therefore matched once by each of two steps, in order.
        qsizetype next = 0, seen = 0;
        const auto type = [&] {
            while (next < steps.size()) {
                // An empty trigger is found at offset seen straight away, so such a step is typed
                // as soon as type runs.
                const qsizetype at = r.err.indexOf(steps[next].first, seen);
                if (at < 0)
                    return;
                seen = at + steps[next].first.size();
                const QByteArray& text = steps[next++].second;
                if (text.isEmpty())
                    ::kill(pid_t(p.processId()), SIGINT);
                else if (::write(master, text.constData(), size_t(text.size())) != text.size())
                    qWarning("could not type on the terminal");
            }
        };
        // The terminal must be drained while the client runs, or its writes block.
        QSocketNotifier notifier(master, QSocketNotifier::Read);
        // r.err collects everything the terminal shows: the client's standard error and any echoed
        // input. After each read, type checks whether the next trigger has appeared.
        connect(&notifier, &QSocketNotifier::activated, this, [&] {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                r.err.append(buf, n);
                type();
            } else if (n == 0 || errno != EAGAIN) {
                notifier.setEnabled(false); // EIO once the client has gone
            }
        });
        // The spy waits inside an event loop, which lets the notifier keep draining the terminal;
        // a blocking waitForFinished would not.
        QSignalSpy finished(&p, &QProcess::finished);
        p.start(QStringLiteral(BRONDEL_CLI_PATH), args);
        // The parent's copy of the slave is closed once the child holds its own, so that after the
        // client exits no slave stays open and reads on the master end.
        const bool started = p.waitForStarted(15000);
        ::close(slave);
        if (started) {
            // Called once before any output has arrived, so that steps with an empty trigger are
            // typed ahead.
            type();
            if (finished.wait(60000)) {
                r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
                r.out = p.readAllStandardOutput();
                QTest::qWait(50); // last bytes still in the terminal
            } else {
                p.kill();
                p.waitForFinished();
            }
        }
        notifier.setEnabled(false);
        termios after{};
        // The flag is read through the master after the client has gone, to show whether the
        // client restored echo.
        r.echoAfter = tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO);
        ::close(master);
        return r;
    }

    // The password in the clear, decrypted with the client's key.
    QString storedPassword(const QString& stored) const
    {
        // The process's XDG_CONFIG_HOME is pointed at this test's configuration only for the
        // unprotect call and is then put back, so that the call finds the key the client wrote
        // there.
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
        const auto plain = brondel::password::unprotect(stored);
        qputenv("XDG_CONFIG_HOME", before);
        // A value that cannot be decrypted becomes a marker text that the compared secrets will
        // not equal.
        return plain.value_or(QStringLiteral("(not readable)"));
    }

    bool set(const QString& section, const QString& key, const QString& value)
    {
        const CliResult r = cli({QStringLiteral("config"), QStringLiteral("set"), section, key, value});
        // On failure the client's standard error is logged, so the calling QVERIFY shows why.
        if (r.exitCode != 0)
            qWarning("config set failed: %s", r.err.constData());
        return r.exitCode == 0;
    }

    // The usage meter account "tester" with this password, stored as a user would.
    bool storeAccount(const QByteArray& password)
    {
        // The password goes in on standard input followed by a newline, because the client refuses
        // it as a command-line argument.
        return set(QStringLiteral("UI"), QStringLiteral("Username"), QStringLiteral("tester")) &&
               cli({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("UI"), QStringLiteral("Password")},
                   password + '\n')
                       .exitCode == 0;
    }

    // The default Id 4711 is the value the tests expect to see in the simulator's request lines,
    // as Id and PublicUserId.
    bool setBrondelId(const QString& id = QStringLiteral("4711"))
    {
        return set(QStringLiteral("UI"), QStringLiteral("Brondel Id"), id);
    }

private slots:
    void initTestCase()
    {
        // paced, so that every page arrives in several pieces and a download speed is measured
        QVERIFY(m_sim.start({QStringLiteral("--sites"), QStringLiteral("12"), QStringLiteral("--pages"),
                             QStringLiteral("30"), QStringLiteral("--page-size"), QStringLiteral("100000"),
                             QStringLiteral("--rate-kbit"), QStringLiteral("20000")}));
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // Resets what an earlier test may have changed: the reply goes back to "OK" with status
        // 200, and reset clears the request log. Other simulator settings are not touched here.
        QVERIFY(m_sim.configure("post-reply=OK&post-status=200"));
        QVERIFY(m_sim.reset());
    }

    void cleanup() { m_home.reset(); }

    void runSucceeds_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("json") << true;
        QTest::newRow("text") << false;
    }
    void runSucceeds()
    {
        QFETCH(bool, json);
        QVERIFY(setBrondelId());
        QStringList args{QStringLiteral("run"), QStringLiteral("--yes")};
        if (json)
            args << QStringLiteral("--json");
        const CliResult r = cli(args);
        QVERIFY2(r.exitCode == 0, r.err.constData());

        QTRY_COMPARE(requestsStarting(m_sim.requests(), "POST ").size(), 4);
        // There must be exactly one results request carrying the Id. Its LongUpSpeed and
        // LongDownSpeed fields are what the printed output must agree with.
        const QList<QByteArray> results = requestsStarting(
            m_sim.requests(), "GET /velkor/qorvane/api/PostSpeedTestResults.asp?PublicUserId=4711&");
        QCOMPARE(results.size(), 1);
        const QByteArray postedUp = queryField(results[0], "LongUpSpeed");
        const QByteArray postedDown = queryField(results[0], "LongDownSpeed");

        // Plain progress lines: standard error is no terminal, so no bar is drawn.
        QVERIFY2(r.err.contains("progress ") && r.err.contains("Upload Speed Test"), r.err.constData());
        QVERIFY(!r.err.contains('\r') && !r.err.contains('\033'));
        QVERIFY(!r.err.contains("Call home warning"));

        if (json) {
            // One JSON object on one line, with what was posted.
            QCOMPARE(r.out.count('\n'), 1);
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, r.out.constData());
            QCOMPARE(o.value(QStringLiteral("ok")), QJsonValue(true));
            QCOMPARE(o.value(QStringLiteral("service_answer")), QJsonValue(QStringLiteral("OK")));
            QVERIFY(!o.contains(QStringLiteral("error")));
            for (const char* field : {"upload_kbits_per_sec", "download_kbits_per_sec"})
                QVERIFY2(o.value(QLatin1String(field)).isDouble(), field);
            for (const char* field : {"upload_site", "download_page"})
                QVERIFY2(o.value(QLatin1String(field)).isString(), field);
            const double up = o.value(QStringLiteral("upload_kbits_per_sec")).toDouble();
            const double down = o.value(QStringLiteral("download_kbits_per_sec")).toDouble();
            // The tolerance is relative: for up = 2500, a difference of up to 0.0025 is allowed.
            // Below 1 the bound stays at 1e-6, so a speed of 0 must match exactly.
            QVERIFY2(qAbs(up - postedUp.toDouble()) <= 1e-6 * qMax(1.0, up), postedUp.constData());
            QVERIFY2(qAbs(down - postedDown.toDouble()) <= 1e-6 * qMax(1.0, down), postedDown.constData());
            // Loopback may be too fast for the millisecond tick, leaving a speed at 0 and its target empty.
            const QString site = o.value(QStringLiteral("upload_site")).toString();
            QVERIFY2(up > 0 ? m_sim.uploadSites().contains(site) : site.isEmpty(), qPrintable(site));
            const QString page = o.value(QStringLiteral("download_page")).toString();
            QVERIFY2(down > 0 ? page.startsWith(m_sim.hostPort() + QStringLiteral("/files/"))
                              : page.isEmpty(),
                     qPrintable(page));
        } else {
            // Three lines, each ending in a newline, split into four parts, the last one empty:
            // "a\nb\nc\n" becomes "a", "b", "c" and "".
            const QList<QByteArray> lines = r.out.split('\n');
            QCOMPARE(lines.size(), 4);
            // Loopback may be too fast for the millisecond tick to time an upload.
            QVERIFY2(postedUp == "0" ? lines[0] == "Fastest upload:   none measured"
                                     : lines[0].startsWith("Fastest upload:   " + postedUp + " KBits/sec by "),
                     lines[0].constData());
            QVERIFY2(lines[1].startsWith("Fastest download: " + postedDown + " KBits/sec by "),
                     lines[1].constData());
            QCOMPARE(lines[2], QByteArray("Service answer:   OK"));
        }
    }

    // The call-home consent without a terminal: stored "don't warn me" choices are
    // honoured, anything else is refused before that request is made.
    void consentWithoutTerminal_data()
    {
        QTest::addColumn<QString>("downloadChoice");
        QTest::addColumn<QString>("uploadChoice");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("consentText");
        QTest::addColumn<int>("serviceRequests"); // resources, then results

        // "download stored" passes the first question, so the resources request is made before the
        // upload question is refused. "upload stored" is stopped at the first question, before any
        // request.
        QTest::newRow("nothing stored")
            << QString() << QString() << 1 << QByteArray(DownloadConsentText) << 0;
        QTest::newRow("download stored")
            << QStringLiteral("1") << QString() << 1 << QByteArray(UploadConsentText) << 1;
        QTest::newRow("upload stored")
            << QString() << QStringLiteral("1") << 1 << QByteArray(DownloadConsentText) << 0;
        // Only with both choices stored does the run complete: exit 0, no warning shown, and both
        // service requests made.
        QTest::newRow("both stored") << QStringLiteral("1") << QStringLiteral("1") << 0 << QByteArray() << 2;
    }
    void consentWithoutTerminal()
    {
        QFETCH(QString, downloadChoice);
        QFETCH(QString, uploadChoice);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, consentText);
        QFETCH(int, serviceRequests);
        QVERIFY(setBrondelId());
        if (!downloadChoice.isEmpty())
            QVERIFY(set(QStringLiteral("Warnings"), QStringLiteral("Call Home Download"), downloadChoice));
        if (!uploadChoice.isEmpty())
            QVERIFY(set(QStringLiteral("Warnings"), QStringLiteral("Call Home Upload"), uploadChoice));

        const CliResult r = cli({QStringLiteral("run")});
        QVERIFY2(r.exitCode == exitCode, r.err.constData());
        // An empty consentText means no question may be printed at all.
        if (consentText.isEmpty()) {
            QVERIFY2(!r.err.contains("Call home warning"), r.err.constData());
        } else {
            QVERIFY2(r.err.contains("Call home warning\n" + consentText), r.err.constData());
            QVERIFY(r.err.contains("Not asked: no terminal. Run with --yes to agree."));
            QVERIFY(r.err.contains(RunDidNotComplete));
            QVERIFY(!r.out.contains("Service answer:   OK"));
        }

        const QList<QByteArray> all = m_sim.requests();
        if (serviceRequests == 0)
            QVERIFY2(all.isEmpty(), all.value(0).constData()); // not even an upload target
        QCOMPARE(requestsStarting(all, "GET /velkor/qorvane/api/GetSpeedTestResources.asp?Id=4711 ").size(),
                 serviceRequests >= 1 ? 1 : 0);
        QCOMPARE(requestsStarting(all, "GET /velkor/qorvane/api/PostSpeedTestResults.asp?").size(),
                 serviceRequests >= 2 ? 1 : 0);
        // The stored choices are left as they were.
        brondel::SettingsFile settings(settingsPath());
        // Only the download choice is read back; an absent key becomes an empty string, which
        // matches the empty value in the rows where nothing was stored.
        QCOMPARE(settings.value(QStringLiteral("Warnings"), QStringLiteral("Call Home Download"))
                     .value_or(QString()),
                 downloadChoice);
    }

    void serviceRefuses_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("logged");
        const QString refused = QStringLiteral("The service did not accept the results. It answered: Nope");
        QTest::newRow("json Nope") << true << QByteArray("post-reply=Nope") << QStringLiteral("Nope") << refused;
        QTest::newRow("text Nope") << false << QByteArray("post-reply=Nope") << QStringLiteral("Nope") << refused;
        // When the simulator gives no answer, only the start of the error line is fixed. That is
        // why service_answer and the exact error are compared only in the rows that have an
        // answer.
        QTest::newRow("json no answer") << true << QByteArray("post-status=0") << QString()
                                        << QStringLiteral("The results could not be sent to the service: ");
    }
    void serviceRefuses()
    {
        QFETCH(bool, json);
        QFETCH(QByteArray, config);
        QFETCH(QString, answer);
        QFETCH(QString, logged);
        QVERIFY(setBrondelId());
        QVERIFY(m_sim.configure(config));
        QStringList args{QStringLiteral("run"), QStringLiteral("--yes")};
        if (json)
            args << QStringLiteral("--json");
        const CliResult r = cli(args);

        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(RunDidNotComplete + logged.toUtf8()), r.err.constData());
        if (json) {
            const QJsonObject o = QJsonDocument::fromJson(r.out).object();
            QCOMPARE(o.value(QStringLiteral("ok")), QJsonValue(false));
            QVERIFY2(!o.value(QStringLiteral("error")).toString().isEmpty(), r.out.constData());
            if (!answer.isEmpty()) {
                QCOMPARE(o.value(QStringLiteral("service_answer")).toString(), answer);
                QCOMPARE(o.value(QStringLiteral("error")).toString(), logged);
            }
        } else {
            // In text mode the service's answer is printed even when it refused the results.
            QVERIFY2(r.out.contains("\nService answer:   " + answer.toUtf8() + '\n'), r.out.constData());
        }
        // Unattended: not asked to retry. (A connection closed without an answer is
        // sent again once by the transport itself.)
        if (!answer.isEmpty())
            QCOMPARE(requestsStarting(m_sim.requests(), "GET /velkor/qorvane/api/PostSpeedTestResults.asp?")
                         .size(),
                     1);
    }

    void noBrondelId_data()
    {
        QTest::addColumn<QString>("id");
        // A null id means the key is never written, while three spaces are written and must count
        // as unset too; isNull below tells the two rows apart.
        QTest::newRow("never set") << QString();
        QTest::newRow("blank") << QStringLiteral("   ");
    }
    void noBrondelId()
    {
        QFETCH(QString, id);
        if (!id.isNull())
            QVERIFY(setBrondelId(id));
        const CliResult r = cli({QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--json")});
        // The missing Id is reported with exit 2, before anything is sent to the service.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("No Brondel Id is set"), r.err.constData());
        QVERIFY(r.err.contains("brondel-cli config set UI \"Brondel Id\""));
        QVERIFY(r.out.isEmpty());
        QVERIFY(m_sim.requests().isEmpty());
    }

    void configRoundTrip()
    {
        struct Entry {
            QString section, key, value;
        };
        // The values carry commas, a semicolon, quotes, '=' and leading and trailing spaces, and
        // each must come back exactly as it was set.
        const QList<Entry> entries{
            {QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("4711")},
            {QStringLiteral("UI"), QStringLiteral("Proxy Server"),
             QStringLiteral("proxy one, proxy two,three")},
            {QStringLiteral("Test Parameters"), QStringLiteral("Note"),
             QStringLiteral("  padded; \"quoted\" = x  ")},
            {QStringLiteral("Warnings"), QStringLiteral("Call Home Upload"), QStringLiteral("1")},
        };
        // Each key is first set to another value, so the second set must replace it. The line
        // count from list then shows that no duplicate entries were added.
        for (const Entry& e : entries)
            QVERIFY(set(e.section, e.key, QStringLiteral("an earlier value")));
        for (const Entry& e : entries)
            QVERIFY(set(e.section, e.key, e.value));

        const CliResult list = cli({QStringLiteral("config"), QStringLiteral("list")});
        QCOMPARE(list.exitCode, 0);
        const QStringList lines = QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), entries.size());
        for (const Entry& e : entries) {
            const CliResult get = cli({QStringLiteral("config"), QStringLiteral("get"), e.section, e.key});
            QCOMPARE(get.exitCode, 0);
            QCOMPARE(QString::fromUtf8(get.out), e.value + QLatin1Char('\n'));
            // config list prints one line per entry, in the form "[section] key = value".
            const QString line = QStringLiteral("[%1] %2 = %3").arg(e.section, e.key, e.value);
            QVERIFY2(lines.contains(line), qPrintable(line));
        }

        // A key that is not set gives exit 1 and nothing on standard output.
        const CliResult missing = cli({QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("UI"),
                                       QStringLiteral("Nothing")});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.out.isEmpty());
        QVERIFY(missing.err.contains("no setting UI / Nothing"));
    }

    // Names are the program's whatever the case typed (a lower-case "password" must not put
    // a password in the clear under a key nothing reads); a name nothing reads is noted;
    // bytes that are not UTF-8 are refused rather than changed.
    void configNames()
    {
        // Lower-case names are accepted without any note and stored under the program's own
        // spelling, as the read-back under "UI" / "Brondel Id" shows.
        const CliResult id = cli({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("ui"),
                                  QStringLiteral("brondel id"), QStringLiteral("42")});
        QCOMPARE(id.exitCode, 0);
        QVERIFY(id.err.isEmpty());
        QCOMPARE(brondel::SettingsFile(settingsPath()).value(QStringLiteral("UI"), QStringLiteral("Brondel Id")),
                 std::optional<QString>(QStringLiteral("42")));

        // "password" resolves to the protected Password key, which cannot be set from the command
        // line, so the call gives exit 2 and the text never reaches the file.
        const CliResult pw = cli({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("UI"),
                                  QStringLiteral("password"), QStringLiteral("hunter2")});
        QCOMPARE(pw.exitCode, 2);
        QFile stored(settingsPath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(!stored.readAll().contains("hunter2"));

        // A key the program does not read is still stored, with exit 0 and a note on standard
        // error.
        const CliResult unknown = cli({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("UI"),
                                       QStringLiteral("Colour"), QStringLiteral("blue")});
        QCOMPARE(unknown.exitCode, 0);
        QVERIFY2(unknown.err.contains("does not read UI / Colour"), unknown.err.constData());

        // printf turns \377 into the single byte 0xFF, which is not valid UTF-8. exec passes it to
        // the client, whose path arrives as $0.
        QProcess sh;
        sh.setProcessEnvironment(environment());
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                             QStringLiteral("exec \"$0\" config set UI Username \"$(printf 'ab\\377cd')\""),
                                             QStringLiteral(BRONDEL_CLI_PATH)});
        QVERIFY(sh.waitForFinished(30000));
        QCOMPARE(sh.exitCode(), 1);
        QVERIFY(sh.readAllStandardError().contains("not valid UTF-8"));
        QVERIFY(!brondel::SettingsFile(settingsPath()).value(QStringLiteral("UI"), QStringLiteral("Username")));
    }

    void password()
    {
        // The secret holds characters that have meaning in query strings and settings files: '&',
        // '=', ',', quotes and a space.
        const QString secret = QStringLiteral("p&ss w=rd, \"x\"");
        QVERIFY(set(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("4711")));
        const QStringList setPassword{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("UI"),
                                      QStringLiteral("Password")};
        // Only the first line of standard input is taken; the second line must not become part of
        // the password.
        const CliResult r = cli(setPassword, secret.toUtf8() + "\nnot part of it\n");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(!r.out.contains(secret.toUtf8()) && !r.err.contains(secret.toUtf8()));

        // Stored protected, never in the clear, and readable by this user.
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The file is searched for fragments of the secret, so that even an escaped copy of it
        // would be caught.
        QVERIFY(!text.contains("p&ss") && !text.contains("w=rd"));
        const QString stored = brondel::SettingsFile(settingsPath())
                                   .value(QStringLiteral("UI"), QStringLiteral("Password"))
                                   .value_or(QString());
        QVERIFY2(brondel::password::isProtected(stored), qPrintable(stored));
        QCOMPARE(storedPassword(stored), secret);

        // Never printed: neither by get nor by list; and never taken from the command line.
        const CliResult get = cli({QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("UI"),
                                   QStringLiteral("Password")});
        QVERIFY(get.exitCode != 0);
        QVERIFY(get.out.isEmpty());
        QVERIFY(!get.err.contains(secret.toUtf8()) && !get.err.contains(stored.toUtf8()));
        const CliResult list = cli({QStringLiteral("config"), QStringLiteral("list")});
        QCOMPARE(list.exitCode, 0);
        QVERIFY2(list.out.contains("[UI] Password = (hidden)\n"), list.out.constData());
        QVERIFY(list.out.contains("[UI] Brondel Id = 4711\n"));
        QVERIFY(!list.out.contains(secret.toUtf8()) && !list.out.contains(stored.toUtf8()));
        // A password given as an argument is refused with exit 2, and the stored value stays the
        // one set before.
        const CliResult onCommandLine = cli(setPassword + QStringList{QStringLiteral("plain")});
        QCOMPARE(onCommandLine.exitCode, 2);
        QCOMPARE(
            brondel::SettingsFile(settingsPath()).value(QStringLiteral("UI"), QStringLiteral("Password")),
            std::optional<QString>(stored));
    }

    void typedPasswordIsNotEchoed()
    {
        // Echo is on when the client starts. Because r.err holds everything the terminal shows,
        // the typed text would appear in it unless the client turned echo off while reading.
        const CliResult r =
            cliOnTerminal({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("UI"),
                           QStringLiteral("Password")},
                          {{"Password (the line is read from standard input):", "typed secret\n"}}, true);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(!r.err.contains("typed secret"), r.err.constData());
        QVERIFY(!r.out.contains("typed secret"));
        const QString stored = brondel::SettingsFile(settingsPath())
                                   .value(QStringLiteral("UI"), QStringLiteral("Password"))
                                   .value_or(QString());
        QCOMPARE(storedPassword(stored), QStringLiteral("typed secret"));
    }

    // Interrupted at the password prompt, the client leaves the terminal echoing again.
    void interruptedPasswordPromptRestoresEcho()
    {
        const CliResult r = cliOnTerminal(
            {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("UI"), QStringLiteral("Password")},
            {{"Password (the line is read from standard input):", QByteArray()}}, true);
        // The client is ended by the SIGINT. It must leave echo on and must not have created a
        // settings file.
        QCOMPARE(r.exitCode, -1); // ended by the signal, as Ctrl-C ends it
        QVERIFY(r.echoAfter);
        QVERIFY(!QFile::exists(settingsPath()));
    }

    // Setting the Id from the client does what the main window's Id box does: the
    // saved test sites and hash belong to the old Id and go.
    void newIdForgetsTheTestResources()
    {
        const QString resources = m_home->filePath(QStringLiteral("data/brondel/TestResources.txt"));
        QVERIFY(setBrondelId(QStringLiteral("1")));
        QDir().mkpath(QFileInfo(resources).absolutePath());
        const auto writeResources = [&] {
            QFile f(resources);
            // Any non-empty content will do, since afterwards only the file's existence is
            // checked.
            return f.open(QIODevice::WriteOnly) && f.write("0\r\np\r\n0\r\ns\r\n") > 0;
        };
        QVERIFY(writeResources());
        QVERIFY(setBrondelId(QStringLiteral("1"))); // the same Id keeps them
        QVERIFY(QFile::exists(resources));
        QVERIFY(setBrondelId(QStringLiteral("2")));
        QVERIFY(!QFile::exists(resources));
        QVERIFY(writeResources());
        QVERIFY(set(QStringLiteral("UI"), QStringLiteral("Username"), QStringLiteral("x"))); // other keys keep them
        QVERIFY(QFile::exists(resources));
    }

    // No line at all on standard input is a mistake, not an empty password.
    void passwordFromEmptyInput()
    {
        const QStringList setPassword{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("UI"),
                                      QStringLiteral("Password")};
        // A first password is stored, so the failed attempt can be shown to leave it in place.
        QCOMPARE(cli(setPassword, "kept\n").exitCode, 0);
        const auto stored = [&] {
            return brondel::SettingsFile(settingsPath()).value(QStringLiteral("UI"), QStringLiteral("Password"));
        };
        const auto before = stored();
        // End of file with no line at all gives exit 1, and the stored value is unchanged.
        const CliResult nothing = cli(setPassword, QByteArray());
        QCOMPARE(nothing.exitCode, 1);
        QVERIFY2(nothing.err.contains("no password was given"), nothing.err.constData());
        QCOMPARE(stored(), before);
        // an explicit empty line clears it
        QCOMPARE(cli(setPassword, "\n").exitCode, 0);
        // An empty line stores an empty password, which is a present, empty value and not
        // std::nullopt.
        QCOMPARE(stored(), std::optional<QString>(QString()));
    }

    void unreadableSettingsAreNamed()
    {
        // A directory in the file's place cannot be read, not even by root.
        QFile::remove(settingsPath());
        // mkpath creates a directory at the settings file's own path.
        QVERIFY(QDir().mkpath(settingsPath()));
        const CliResult r = cli({QStringLiteral("run"), QStringLiteral("--yes")});
        // The directory is removed right after the run, before any check can return early.
        QVERIFY(QDir(settingsPath()).removeRecursively());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("cannot be read"), r.err.constData());
        // The error must name the unreadable file, rather than carry on as though no Id were set.
        QVERIFY(!r.err.contains("No Brondel Id"));
    }

    // What the service sends is shown, never obeyed by the terminal.
    void answerWithControlCharacters()
    {
        QVERIFY(setBrondelId());
        // The reply holds an escape byte and a CR LF pair, as the expected escaped output below
        // shows. Straight after the run, the reply is set back to "OK".
        QVERIFY(m_sim.configure("post-reply=%1B%5B2JNope%0D%0Afake"));
        const CliResult r = cli({QStringLiteral("run"), QStringLiteral("--yes")});
        QVERIFY(m_sim.configure("post-reply=OK"));
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!r.out.contains('\x1b') && !r.err.contains('\x1b'));
        QVERIFY2(r.out.contains("Service answer:   \\x1b[2JNope\\x0d\\x0afake\n"), r.out.constData());
    }

    // A run that measured nothing in either direction is no success, whatever the service said.
    void nothingMeasured()
    {
        QVERIFY(setBrondelId());
        // Upload sites where nothing listens, and pages that arrive in one piece.
        const QString listed = QString::fromLatin1(
            SimProcess::bodyOf(m_sim.get("/velkor/qorvane/api/GetSpeedTestResources.asp?Id=4711")));
        QStringList closed;
        for (int port = 1; port <= 12; ++port)
            closed << QStringLiteral("127.0.0.1:%1").arg(port);
        const QString resources = m_home->filePath(QStringLiteral("resources.txt"));
        {
            QFile f(resources);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write((listed.section(QLatin1Char('*'), 0, 0) + QLatin1Char('*') + closed.join(QStringLiteral("\r\n")) +
                     QStringLiteral("*h*3.0*"))
                        .toLatin1());
        }
        // A rate of 0 and 100-byte pages make each page arrive in a single piece.
        QVERIFY(m_sim.configure("rate-kbit=0&page-size=100&resources-file=" + QUrl::toPercentEncoding(resources)));
        const CliResult r = cli({QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--json")});
        // init does not reset the rate, page size or resources file, so they are restored here for
        // the tests that follow.
        QVERIFY(m_sim.configure("rate-kbit=20000&page-size=100000&resources-file="));
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        // The run itself completes, but with both speeds at 0 it must still end with exit 1 and
        // "ok" false.
        QCOMPARE(o.value(QStringLiteral("outcome")).toString(), QStringLiteral("completed"));
        QCOMPARE(o.value(QStringLiteral("upload_kbits_per_sec")).toDouble(), 0.0);
        QCOMPARE(o.value(QStringLiteral("download_kbits_per_sec")).toDouble(), 0.0);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(o.value(QStringLiteral("ok")), QJsonValue(false));
        QVERIFY2(r.err.contains("no speed could be measured in either direction"), r.err.constData());
    }

    // The client renews the saved test sites weekly, as the tray program does.
    void weeklyRenewalBeforeARun()
    {
        QVERIFY(setBrondelId());
        // Exit 1 is accepted here, since a run that measured nothing still saves the sites, and
        // only the saved sites matter to this test.
        QVERIFY(cli({QStringLiteral("run"), QStringLiteral("--yes")}).exitCode <= 1); // the sites are saved
        QVERIFY(QFile::exists(m_home->filePath(QStringLiteral("data/brondel/TestResources.txt"))));
        const auto fetches = [&] {
            int n = 0;
            for (const QByteArray& r : m_sim.requests())
                n += r.startsWith("GET /velkor/qorvane/api/GetSpeedTestResources") ? 1 : 0;
            return n;
        };
        QVERIFY(m_sim.reset());
        // A renewal date long past makes the next run fetch the sites again.
        QVERIFY(set(QStringLiteral("Schedule"), QStringLiteral("Get Test Resources"),
                    QStringLiteral("01 Jan 2020 00:00:00")));
        cli({QStringLiteral("run"), QStringLiteral("--yes")});
        QCOMPARE(fetches(), 1);
        // and not again within the week
        QVERIFY(m_sim.reset());
        // The renewal just made moved the date forward, so this run must not fetch the sites.
        cli({QStringLiteral("run"), QStringLiteral("--yes")});
        QCOMPARE(fetches(), 0);
    }

    // One usage update with the stored account: the figures printed, the history
    // kept, the password never shown.
    void usageUpdate()
    {
        QTemporaryDir dir;
        // The meter serves TLS with a certificate from a test CA, and the client trusts that CA
        // only through BRONDEL_CA_FILE in env.
        const brondel::test::TestCa ca = brondel::test::makeTestCa(dir.path());
        QVERIFY(ca.ok);
        SimProcess meter;
        QVERIFY(meter.start({QStringLiteral("--usage-cert"), ca.certFile, QStringLiteral("--usage-key"), ca.keyFile,
                             QStringLiteral("--usage-password"), QStringLiteral("s3cret pw")}));
        QVERIFY(storeAccount("s3cret pw"));
        const QStringList env{QStringLiteral("BRONDEL_USAGE_METER_HOST=") + meter.usageHostPort(),
                              QStringLiteral("BRONDEL_CA_FILE=") + ca.caFile};
        const CliResult r = cliWith({QStringLiteral("usage"), QStringLiteral("--json")}, env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value(QStringLiteral("ok")), QJsonValue(true));
        QVERIFY(o.value(QStringLiteral("unrated_mb")).isString());
        QVERIFY(o.value(QStringLiteral("daily")).toArray().size() > 0);
        // The monthly history must hold more than one entry.
        QVERIFY(o.value(QStringLiteral("monthly")).toArray().size() > 1);
        QVERIFY(!r.out.contains("s3cret") && !r.err.contains("s3cret"));
        QVERIFY(QFile::exists(m_home->filePath(QStringLiteral("data/brondel/Stats.txt"))));

        const CliResult text = cliWith({QStringLiteral("usage")}, env);
        QCOMPARE(text.exitCode, 0);
        QVERIFY(text.out.startsWith("Unrated usage this month: "));
        QVERIFY(text.out.contains("\nDaily:\n") && text.out.contains("\nMonthly:\n"));

        // a meter nobody trusts: the update does not complete
        const CliResult untrusted = cliWith({QStringLiteral("usage")},
                                            {QStringLiteral("BRONDEL_USAGE_METER_HOST=") + meter.usageHostPort()});
        QCOMPARE(untrusted.exitCode, 1);
        QVERIFY(untrusted.err.contains("the usage update did not complete"));

        // a stored password that no longer opens is said so; no login goes out with an
        // empty one, which would cost the month's history
        const QString stats = m_home->filePath(QStringLiteral("data/brondel/Stats.txt"));
        const auto contents = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray history = contents(stats);
        // Removing the key file makes the stored password impossible to decrypt. The history file
        // is compared byte for byte before and after, to show nothing was overwritten.
        QVERIFY(QFile::remove(configHome() + QStringLiteral("/brondel/key")));
        const CliResult noKey = cliWith({QStringLiteral("usage")}, env);
        QCOMPARE(noKey.exitCode, 1);
        QVERIFY2(noKey.err.contains("password key") && noKey.err.contains("No usage update was made"),
                 noKey.err.constData());
        QCOMPARE(contents(stats), history);
    }

    // Updates that cannot give figures say why and exit non-zero: no account (nothing is
    // sent, as with the window's button), a wrong password (all pages arrive, none holds a
    // figure), an address the transfer refuses (at once, not after the client's time limit).
    void usageUpdateWithoutFigures_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("meterHost"); // empty: the test meter
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("no account") << QString() << QString() << 2
                                    << QByteArray("You must enter your Telstra Bigpond username and password.");
        QTest::newRow("wrong password") << QStringLiteral("wrong") << QString() << 1
                                        << QByteArray("held no usage figure");
        // Port 99999 is above 65535. The check below requires the failure to come without the
        // client's timeout message.
        QTest::newRow("address refused") << QStringLiteral("s3cret") << QStringLiteral("127.0.0.1:99999") << 1
                                         << QByteArray("Invalid");
    }
    void usageUpdateWithoutFigures()
    {
        QFETCH(QString, password);
        QFETCH(QString, meterHost);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, says);
        QTemporaryDir dir;
        const brondel::test::TestCa ca = brondel::test::makeTestCa(dir.path());
        QVERIFY(ca.ok);
        SimProcess meter;
        QVERIFY(meter.start({QStringLiteral("--usage-cert"), ca.certFile, QStringLiteral("--usage-key"), ca.keyFile,
                             QStringLiteral("--usage-password"), QStringLiteral("s3cret")}));
        if (!password.isEmpty())
            QVERIFY(storeAccount(password.toUtf8()));
        const QStringList env{QStringLiteral("BRONDEL_USAGE_METER_HOST=") +
                                  (meterHost.isEmpty() ? meter.usageHostPort() : meterHost),
                              QStringLiteral("BRONDEL_CA_FILE=") + ca.caFile};
        const CliResult r = cliWith({QStringLiteral("usage"), QStringLiteral("--json")}, env);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(says) && !r.err.contains("did not answer in time"), r.err.constData());
        // With no account, nothing may reach the meter. With a wrong password against the test
        // meter, the JSON must report "ok" false.
        if (password.isEmpty())
            QVERIFY(meter.requests().isEmpty());
        else if (meterHost.isEmpty())
            QCOMPARE(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("ok")), QJsonValue(false));
    }

    // At a terminal the consent is asked (answers typed ahead are each kept for
    // their question) and progress is a bar redrawn in place.
    void runAtTerminal()
    {
        QVERIFY(setBrondelId());
        // Echo is off, and both answers are typed ahead at once. "a" answers the download
        // question, which comes first, and "y" answers the upload question.
        const CliResult r =
            cliOnTerminal({QStringLiteral("run"), QStringLiteral("--json")}, {{"", "a\ny\n"}}, false);
        QVERIFY2(r.exitCode == 0, r.err.right(1000).constData());
        QCOMPARE(r.err.count("Go ahead? [y]es, [n]o, [a]lways (don't warn me about this again): "), 2);
        QVERIFY(r.err.contains(DownloadConsentText) && r.err.contains(UploadConsentText));
        // The bar is redrawn in place with a carriage return and an erase-line sequence, so no
        // plain progress lines may appear.
        QVERIFY2(r.err.contains("\r\033[K[###"), r.err.constData());
        QVERIFY(!r.err.contains("\nprogress "));
        QCOMPARE(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("service_answer")).toString(),
                 QStringLiteral("OK"));

        // "always" is kept, a plain yes is not.
        brondel::SettingsFile settings(settingsPath());
        QCOMPARE(settings.value(QStringLiteral("Warnings"), QStringLiteral("Call Home Download")),
                 std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(settings.value(QStringLiteral("Warnings"), QStringLiteral("Call Home Upload")),
                 std::nullopt);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
        QTest::newRow("unknown run option") << QStringList{QStringLiteral("run"), QStringLiteral("--no")};
        QTest::newRow("config alone") << QStringList{QStringLiteral("config")};
        QTest::newRow("list with argument")
            << QStringList{QStringLiteral("config"), QStringLiteral("list"), QStringLiteral("UI")};
        QTest::newRow("get without key")
            << QStringList{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("UI")};
        QTest::newRow("set without value") << QStringList{QStringLiteral("config"), QStringLiteral("set"),
                                                          QStringLiteral("UI"), QStringLiteral("Brondel Id")};
        QTest::newRow("set with two values")
            << QStringList{QStringLiteral("config"),     QStringLiteral("set"), QStringLiteral("UI"),
                           QStringLiteral("Brondel Id"), QStringLiteral("1"),   QStringLiteral("2")};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        const CliResult r = cli(args);
        // Every malformed command gives exit 2 and prints the usage on standard error. It writes
        // no settings and sends nothing to the simulator.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.startsWith("Usage: brondel-cli run [--yes] [--json]\n"), r.err.constData());
        QVERIFY(!QFile::exists(settingsPath()));
        QVERIFY(m_sim.requests().isEmpty());
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("outStart");
        const QByteArray usage = "Usage: brondel-cli run [--yes] [--json]\n";
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << usage;
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << usage;
        QTest::newRow("run --help") << QStringList{QStringLiteral("run"), QStringLiteral("--help")} << usage;
        // BRONDEL_VERSION is joined to the literals around it at compile time, so the expected
        // first line is the name, the version and a newline.
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                                   << QByteArray("brondel-cli " BRONDEL_VERSION "\n");
    }
    void helpAndVersion()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, outStart);
        const CliResult r = cli(args);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(outStart), r.out.constData());
        // Help and version output go only to standard output, and neither touches the service.
        QVERIFY(r.err.isEmpty());
        QVERIFY(m_sim.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
