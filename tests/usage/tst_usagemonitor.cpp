/*
 * Runs whole usage updates of UsageMonitor over HTTPS against a local test meter process. It uses
 * one test certificate authority made for the whole run and fresh test services for each test.
 * Each update is started with GetUsageStatistics and awaited through the finished signal, whose
 * first argument says whether every page was fetched. The checks then read three records: the raw
 * requests the meter received, the calls the monitor made on a recording display, and the log file
 * written through the test services. Further tests cover the login form encoding, a certificate
 * from an untrusted authority, and a second start while an update runs.
 */
#include "SimProcess.h"
#include "TestCa.h"
#include "TestDoubles.h"
#include "TinyProxy.h"
#include "platform/Inet.h"
#include "usage/UsageMonitor.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace brondel;
using namespace brondel::test;

namespace {
// Records what the update asks the usage frame to show, in order.
class RecordingDisplay : public UsageDisplay
{
public:
    void ShowMonthTotal() override { calls << QStringLiteral("total"); }
    void ShowLastUpdated() override { calls << QStringLiteral("updated"); }
    // byMonth is always the opposite of byDay, so the day flag alone picks which graph is asked
    // for.
    bool byDay() const override { return day; }
    bool byMonth() const override { return !day; }
    void DisplayDayGraph() override { calls << QStringLiteral("days"); }
    void DisplayMonthGraph() override { calls << QStringLiteral("months"); }
    QStringList calls;
    bool day = true;
};

// Requests are matched by their request line, e.g. "GET /rhwc/sdu ", where the trailing space
// keeps longer paths from matching.
QList<QByteArray> startingWith(const QList<QByteArray>& all, const QByteArray& prefix)
{
    QList<QByteArray> out;
    for (const QByteArray& r : all)
        if (r.startsWith(prefix))
            out << r;
    return out;
}

QByteArray bodyOf(const QByteArray& request)
{
    // The body starts after the blank line that ends the headers, 4 bytes past the start of
    // "\r\n\r\n".
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}
} // namespace

// Whole usage updates against the test usage meter over HTTPS.
class TestUsageMonitor : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Made once in initTestCase. Its CA file is installed for trust, and its certificate and key
    // serve the meter.
    TestCa m_ca;
    // One meter process serves the whole run and is reset in init before each test.
    std::unique_ptr<SimProcess> m_sim;
    // Rebuilt in init and destroyed in cleanup, so each test gets its own options, recorded errors
    // and log.
    std::unique_ptr<TestServices> m_t;

    QString log() const
    {
        // A log file that is missing or cannot be opened reads as an empty string.
        QFile f(m_t->log->path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // One update to its end; false when it did not end in time.
    bool update(UsageMonitor& monitor, const QString& user, const QString& password, bool* allPages = nullptr)
    {
        // The spy is made before the call, so a finished signal emitted during the call itself is
        // still caught.
        QSignalSpy finished(&monitor, &UsageMonitor::finished);
        monitor.GetUsageStatistics(user, password);
        // Runs the event loop for up to 20 seconds while waiting for the signal.
        if (!finished.wait(20000))
            return false;
        if (allPages)
            *allPages = finished.at(0).at(0).toBool();
        return true;
    }

private slots:
    void initTestCase()
    {
        m_ca = makeTestCa(m_dir.path());
        QVERIFY(m_ca.ok);
        qputenv("BRONDEL_CA_FILE", m_ca.caFile.toUtf8());
        Inet::installExtraCertificates();
        m_sim = std::make_unique<SimProcess>();
        // The password holds &, =, +, % and a space, so the login form's encoding is exercised end
        // to end.
        QVERIFY(m_sim->start({QStringLiteral("--usage-cert"), m_ca.certFile, QStringLiteral("--usage-key"),
                              m_ca.keyFile, QStringLiteral("--usage-user"), QStringLiteral("me@isp"),
                              QStringLiteral("--usage-password"), QStringLiteral("a&b=c+d%e f")}));
        // The address includes a port, and PageAddress keeps an explicit port instead of adding
        // 8443.
        qputenv("BRONDEL_USAGE_METER_HOST", m_sim->usageHostPort().toUtf8());
    }
    void init()
    {
        m_t = std::make_unique<TestServices>();
        m_t->log->DeleteLog();
        // The tests count the requests the meter received, so it is reset before each one.
        QVERIFY(m_sim->reset());
    }
    void cleanup() { m_t.reset(); }

    void loginBody()
    {
        // Each reserved character is percent-encoded: @ as %40, & as %26, = as %3D, + as %2B, % as
        // %25 and space as %20. The fixed reqURI field keeps its slashes.
        QCOMPARE(UsageMonitor::LoginBody(QStringLiteral("me@isp"), QStringLiteral("a&b=c+d%e f")),
                 QByteArray("USERID=me%40isp&PASSWORD=a%26b%3Dc%2Bd%25e%20f&reqURI=/rhwc/smu"));
        QCOMPARE(UsageMonitor::LoginBody(QString(), QString()), QByteArray("USERID=&PASSWORD=&reqURI=/rhwc/smu"));
        // A host without a port gets 8443; a host with a port is used as given.
        QCOMPARE(UsageMonitor::PageAddress(QStringLiteral("meter.example"), QStringLiteral("/rhwc/sdu")),
                 QStringLiteral("meter.example:8443/rhwc/sdu"));
        QCOMPARE(UsageMonitor::PageAddress(QStringLiteral("127.0.0.1:9443"), QStringLiteral("/rhwc/sdu")),
                 QStringLiteral("127.0.0.1:9443/rhwc/sdu"));
    }

    void wholeUpdate_data()
    {
        QTest::addColumn<bool>("byDay");
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("by day") << true << false;
        QTest::newRow("by month, through a proxy") << false << true;
    }
    void wholeUpdate()
    {
        QFETCH(bool, byDay);
        QFETCH(bool, throughProxy);
        TinyProxy proxy;
        if (throughProxy) {
            if (!proxy.start())
                QSKIP("tinyproxy is not installed");
            m_t->options.proxy = true;
            m_t->options.server = QStringLiteral("127.0.0.1");
            m_t->options.port = QStringLiteral("1"); // the HTTP port is not the one used
            // Only the secure port points at tinyproxy, so the update reaching the meter shows
            // that HTTPS followed the proxy setting.
            m_t->options.securePort = QString::number(proxy.port());
        }
        UsageFigures figures;
        RecordingDisplay display;
        display.day = byDay;
        UsageMonitor monitor(m_t->services, figures, display);
        bool allPages = false;
        QVERIFY(update(monitor, QStringLiteral("me@isp"), QStringLiteral("a&b=c+d%e f"), &allPages));
        QVERIFY2(allPages, qPrintable(log()));
        QCOMPARE(monitor.mlngUsageState(), 2);

        if (throughProxy) {
            // the meter is on loopback too: only tinyproxy's log shows the tunnel was used
            QByteArray said;
            const QByteArray tunnel = "CONNECT " + m_sim->usageHostPort().toLatin1() + " ";
            // Proxy output is appended on each retry until the CONNECT line for the meter's host
            // and port turns up.
            QTRY_VERIFY2((said += proxy.output()).contains(tunnel), said.constData());
        }

        // the three requests, the login as a form, the pages with the login's cookie
        const QList<QByteArray> all = m_sim->requests();
        // Exactly one login is sent, as a form whose body matches LoginBody for the same account.
        const QList<QByteArray> logins = startingWith(all, "POST /rhwc/smu ");
        QCOMPARE(logins.size(), 1);
        QCOMPARE(bodyOf(logins[0]), UsageMonitor::LoginBody(QStringLiteral("me@isp"), QStringLiteral("a&b=c+d%e f")));
        QVERIFY(logins[0].contains("Content-Type: application/x-www-form-urlencoded\r\n"));
        // Each page is fetched once and carries a Cookie header.
        for (const char* page : {"GET /rhwc/sdu ", "GET /rhwc/scu "}) {
            const QList<QByteArray> got = startingWith(all, page);
            QCOMPARE(got.size(), 1);
            QVERIFY2(got[0].contains("Cookie: "), got[0].constData());
        }

        // the figures of the test meter's built-in pages
        QVERIFY(figures.gvarUnratedUsage.isNumeric());
        QVERIFY(figures.gvarUnratedUsage.toNumber() > 0);
        // The last-updated value comes from the test clock.
        QCOMPARE(figures.gvarLastUpdated, Variant(m_t->clock.nowValue));
        QCOMPARE(figures.gvarDayUsage[0].type(), Variant::Type::Text);
        QVERIFY(figures.gvarMonthUsage.size() > 1);
        // Only the graph that byDay picks is drawn, between the total and the last-updated
        // caption.
        QCOMPARE(display.calls, byDay ? (QStringList{QStringLiteral("total"), QStringLiteral("days"),
                                                     QStringLiteral("updated")})
                                      : (QStringList{QStringLiteral("total"), QStringLiteral("months"),
                                                     QStringLiteral("updated")}));

        const QString text = log();
        qsizetype at = 0;
        // Each search resumes one past the previous match, so each Completed line must follow its
        // own state line in this order.
        for (const char* line : {",Usage State: Getting unrated usage,", ",Usage Stats: Completed,",
                                 ",Usage State: Getting daily results,", ",Usage Stats: Completed,",
                                 ",Usage State: Getting monthly results,", ",Usage Stats: Completed,"}) {
            at = text.indexOf(QLatin1String(line), at);
            QVERIFY2(at >= 0, line);
            ++at;
        }
        // Neither the raw password nor its encoded form reaches the log.
        QVERIFY(!text.contains(QStringLiteral("a&b=c")) && !text.contains(QStringLiteral("%26b")));
    }

    // The reply to a wrong password is parsed like any page: the figures stay, and
    // the update still asks for the two pages.
    void wrongPassword()
    {
        UsageFigures figures;
        figures.gvarUnratedUsage = Variant::single(12.5f);
        RecordingDisplay display;
        UsageMonitor monitor(m_t->services, figures, display);
        QVERIFY(update(monitor, QStringLiteral("me@isp"), QStringLiteral("wrong")));
        QCOMPARE(figures.gvarUnratedUsage, Variant::single(12.5f));
        QCOMPARE(startingWith(m_sim->requests(), "GET /rhwc/").size(), 2);
    }

    void emptyAccountIsSentAsItIs()
    {
        UsageFigures figures;
        RecordingDisplay display;
        UsageMonitor monitor(m_t->services, figures, display);
        // An empty user and password still produce a login, sent with empty fields.
        QVERIFY(update(monitor, QString(), QString()));
        const QList<QByteArray> logins = startingWith(m_sim->requests(), "POST /rhwc/smu ");
        QCOMPARE(logins.size(), 1);
        QCOMPARE(bodyOf(logins[0]), QByteArray("USERID=&PASSWORD=&reqURI=/rhwc/smu"));
    }

    // A meter whose certificate no trusted authority signed stops the update at the
    // login with state 11, and nothing is sent.
    void rejectedCertificate()
    {
        QTemporaryDir other;
        const TestCa untrusted = makeTestCa(other.path());
        QVERIFY(untrusted.ok);
        SimProcess meter;
        QVERIFY(meter.start({QStringLiteral("--usage-cert"), untrusted.certFile, QStringLiteral("--usage-key"),
                             untrusted.keyFile}));
        qputenv("BRONDEL_USAGE_METER_HOST", meter.usageHostPort().toUtf8());
        UsageFigures figures;
        RecordingDisplay display;
        UsageMonitor monitor(m_t->services, figures, display);
        // Starts true, so a false value afterwards shows the finished signal reported an
        // incomplete update.
        bool allPages = true;
        QVERIFY(update(monitor, QStringLiteral("tester"), QStringLiteral("letmein"), &allPages));
        // The shared meter's address is restored before the checks below, so a failing check does
        // not leave the next test aimed at this meter.
        qputenv("BRONDEL_USAGE_METER_HOST", m_sim->usageHostPort().toUtf8());
        QVERIFY(!allPages);
        QVERIFY2(log().contains(QStringLiteral(",Usage Stats: 11,")), qPrintable(log()));
        // The handshake was refused, so the untrusted meter recorded no request.
        QVERIFY(meter.requests().isEmpty());
        QVERIFY(display.calls.isEmpty());
        // The figures are left exactly as they were constructed.
        QCOMPARE(figures, UsageFigures());
    }

    // A second start while one runs resets the state and is refused by the busy
    // transfer instance: reported under the starting routine's name.
    void secondStartWhileRunning()
    {
        UsageFigures figures;
        RecordingDisplay display;
        UsageMonitor monitor(m_t->services, figures, display);
        QSignalSpy finished(&monitor, &UsageMonitor::finished);
        monitor.GetUsageStatistics(QStringLiteral("me@isp"), QStringLiteral("a&b=c+d%e f"));
        // Both calls run back to back without returning to the event loop, so the second finds the
        // first still running.
        monitor.GetUsageStatistics(QStringLiteral("me@isp"), QStringLiteral("a&b=c+d%e f"));
        QCOMPARE(m_t->errors.calls.size(), 1);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("GetUsageStatistics"));
        // Waiting for finished lets the first update end before the monitor and the services are
        // destroyed.
        QVERIFY(finished.wait(20000));
    }
};

QTEST_GUILESS_MAIN(TestUsageMonitor)
#include "tst_usagemonitor.moc"
