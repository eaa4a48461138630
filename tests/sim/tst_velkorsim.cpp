/*
 * Tests the simulator's main HTTP listener by starting it as a separate process through SimProcess
 * and talking to it with the raw HTTP helpers. Covered are the resource list, downloads of
 * generated pages, uploads to extra site listeners, service endpoints with answers set normally or
 * made to misbehave, the /_sim control endpoints, proxying and CONNECT tunnels between two
 * simulators, and command-line checks. Each test starts its own simulators, sends requests, and
 * checks both the answer and the byte-exact list of requests the simulator recorded. Options are
 * set at start as flags, or later through configure with form-encoded name=value pairs.
 */
#include "RawHttp.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace brondel::test;

namespace {

constexpr int kWait = kRawWaitMs;

// Client headers with unusual spacing in one header line. The simulator has to record them, and
// pass them upstream, byte for byte.
const QByteArray kClientHeaders =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
    "application/vnd.ms-powerpoint, application/msword, */*\r\n"
    "Accept -Language: en -au\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n";

// When site is left empty, %SITE% is replaced by nothing.
QByteArray withHosts(QByteArray text, const QString& host, const QString& site = {})
{
    return text.replace("%HOST%", host.toLatin1()).replace("%SITE%", site.toLatin1());
}

// The listener is destroyed on return, so its port refuses connections unless something else takes
// it in the meantime.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestVelkorSim : public QObject
{
    Q_OBJECT
private slots:
    void resources_data();
    void resources();
    void resourcesFromFile_data();
    void resourcesFromFile();
    void download_data();
    void download();
    void uploadIsReadWholeAndRecorded();
    void serviceAnswers_data();
    void serviceAnswers();
    void hostileServiceAnswers_data();
    void hostileServiceAnswers();
    void controlEndpoints();
    void proxyForwarding_data();
    void proxyForwarding();
    void connectTunnel();
    void commandLine();
};

void TestVelkorSim::resources_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("sites");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<QByteArray>("version");

    // With no options there are 8 pages, 4 upload sites, hash "abc123" and version "3.0".
    QTest::newRow("defaults") << QStringList() << 8 << 4 << QByteArray("abc123") << QByteArray("3.0");
    QTest::newRow("chosen") << QStringList{"--pages", "2", "--sites", "1", "--hash", "H9", "--version", "3.1"}
                            << 2 << 1 << QByteArray("H9") << QByteArray("3.1");
}

void TestVelkorSim::resources()
{
    QFETCH(QStringList, args);
    QFETCH(int, pages);
    QFETCH(int, sites);
    QFETCH(QByteArray, hash);
    QFETCH(QByteArray, version);

    SimProcess sim;
    QVERIFY(sim.start(args));
    QCOMPARE(sim.uploadSites().size(), sites);

    const QByteArray request = "GET /velkor/qorvane/api/GetSpeedTestResources.asp?Id=42 HTTP/1.1\r\n"
                               "Host: " +
                               sim.hostPort().toLatin1() + "\r\n\r\n";
    const Answer a = exchange(sim.hostPort(), request);
    QVERIFY(a.closedByServer);
    // The answer is HTTP/1.0 even though the request was HTTP/1.1.
    QCOMPARE(a.statusLine, QByteArray("HTTP/1.0 200 OK"));
    QCOMPARE(a.header("Content-Length").toInt(), a.body.size());

    // The body has five fields separated by '*': page URLs, upload sites, hash, version and a
    // final "x".
    const QList<QByteArray> fields = a.body.split('*');
    QCOMPARE(fields.size(), 5);
    QStringList expectedPages;
    for (int i = 1; i <= pages; ++i)
        expectedPages << sim.hostPort() + QStringLiteral("/files/page%1.bin").arg(i);
    QCOMPARE(QString::fromLatin1(fields[0]).split(QStringLiteral("\r\n")), expectedPages);
    const QStringList listedSites = QString::fromLatin1(fields[1]).split(QStringLiteral("\r\n"));
    QCOMPARE(listedSites, sim.uploadSites());
    // The listed sites are all distinct.
    QCOMPARE(QSet<QString>(listedSites.begin(), listedSites.end()).size(), sites);
    QVERIFY(!listedSites.contains(sim.hostPort()));
    QCOMPARE(fields[2], hash);
    QCOMPARE(fields[3], version);
    QCOMPARE(fields[4], QByteArray("x"));

    // Every listed site is a live listener of the same process.
    for (const QString& site : listedSites)
        QCOMPARE(exchange(site, "POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nab").body, QByteArray("OK"));
    QCOMPARE(sim.requests().value(0), request);
}

void TestVelkorSim::resourcesFromFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("atRunTime");

    // Blank lines in the file are passed on as they are.
    QTest::newRow("blank lines") << QByteArray("a/1\r\n\r\nb/2\r\n*site*h*3.0*") << false;
    // Names holding a lone LF, a blank, a tab, NUL, ESC and DEL must reach the
    // client untouched, also when a running simulator is switched to the file.
    const char text[] = "127.0.0.1/files/pa ge1.bin\r\n127.0.0.1/files/p\nage2.bin\r\n"
                        "127.0.0.1/files/\x01x\ty.bin\r\n127.0.0.1/\x00z\x7f.bin*"
                        "site one\r\nsi\x1bte:8080\n*ha sh*3.0\r*x";
    // sizeof - 1 drops only the literal's terminator and keeps the NUL in the middle.
    const QByteArray hostile(text, sizeof text - 1); // with its NUL
    QTest::newRow("control characters at start") << hostile << false;
    QTest::newRow("control characters at run time") << hostile << true;
}

void TestVelkorSim::resourcesFromFile()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, atRunTime);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reply.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();

    SimProcess sim;
    if (atRunTime) {
        QVERIFY(sim.start({"--sites", "0"}));
        // The path is percent-encoded because the configure body consists of encoded name=value
        // pairs.
        QVERIFY(sim.configure("resources-file=" + QUrl::toPercentEncoding(path)));
    } else {
        QVERIFY(sim.start({"--sites", "0", "--resources-file", path}));
    }
    // The file's bytes come back unchanged as the whole body.
    QCOMPARE(SimProcess::bodyOf(sim.get("/velkor/qorvane/api/GetSpeedTestResources.asp?Id=1")), text);
}

void TestVelkorSim::download_data()
{
    QTest::addColumn<QByteArray>("request");
    // As the speed test sends it: absolute URI, with and without a proxy.
    QTest::newRow("absolute") << QByteArray("GET http://%HOST%/files/page3.bin?ABCDEFGHIJ HTTP/1.0\r\n" +
                                            kClientHeaders + "\r\n");
    // A query string after the page name is accepted.
    QTest::newRow("origin 1.0") << QByteArray("GET /files/page1.bin?QWERTYUIOP HTTP/1.0\r\n\r\n");
    QTest::newRow("origin 1.1") << QByteArray("GET /files/page2.bin HTTP/1.1\r\nHost: %HOST%\r\n"
                                              "Connection: keep-alive\r\n\r\n");
}

void TestVelkorSim::download()
{
    QFETCH(QByteArray, request);
    SimProcess sim;
    // Pages are 100000 bytes, and no upload sites are started.
    QVERIFY(sim.start({"--page-size", "100000", "--sites", "0"}));
    request = withHosts(request, sim.hostPort());

    const Answer a = exchange(sim.hostPort(), request);
    QVERIFY(a.closedByServer);
    QCOMPARE(a.status(), 200);
    QCOMPARE(a.header("Content-Length"), QByteArray("100000"));
    QCOMPARE(a.body.size(), 100000);
    // The page content is the alphabet repeated.
    QVERIFY(a.body.startsWith("ABCDEFGHIJKLMNOPQRSTUVWXYZABC"));
    QCOMPARE(sim.requests(), QList<QByteArray>{request});
}

void TestVelkorSim::uploadIsReadWholeAndRecorded()
{
    QTemporaryDir dir;
    const QString recordPath = dir.filePath(QStringLiteral("requests.rec"));
    SimProcess sim;
    // --record also writes each request to this file.
    QVERIFY(sim.start({"--record", recordPath}));
    // value(2) is the third of the four default upload sites; an empty result means there were
    // fewer.
    const QString site = sim.uploadSites().value(2);
    QVERIFY(!site.isEmpty());

    QByteArray letters;
    // Varying letters make a shifted or cut body differ from what was sent. For example, i = 0
    // gives 'A', i = 1 gives 'H', and i = 26 gives (182 + 1) % 26 = 1, which is 'B'.
    for (int i = 0; i < 30000; ++i)
        letters += char('A' + (i * 7 + i / 26) % 26);
    const QByteArray body = "Post=" + letters;
    const QByteArray request = "POST http://" + site.toLatin1() + "/ HTTP/1.0\r\n" + kClientHeaders +
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    const Answer a = exchange(site, request);
    QVERIFY(a.closedByServer);
    QCOMPARE(a.status(), 200);
    QCOMPARE(a.body, QByteArray("OK"));

    QCOMPARE(sim.requests(), QList<QByteArray>{request});
    QFile rec(recordPath);
    QVERIFY(rec.open(QIODevice::ReadOnly));
    const QByteArray sitePort = site.mid(site.lastIndexOf(u':') + 1).toLatin1();
    // Each record is "=== <number> <port> <size>\n", then the request, then "\n"; the first
    // request is number 1.
    QCOMPARE(rec.readAll(),
             "=== 1 " + sitePort + ' ' + QByteArray::number(request.size()) + '\n' + request + '\n');
}

void TestVelkorSim::serviceAnswers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // null: not checked

    const QByteArray results =
        "/velkor/qorvane/api/PostSpeedTestResults.asp?PublicUserId=42&LongDownSpeed=800"
        "&LongUpSpeed=123.5&Scheduled=False&TestTimeLocal=05%20Jan%202003%2014:03:09"
        "&Hash=abc123";
    QTest::newRow("results accepted") << QStringList() << results << 200 << QByteArray("OK");
    // --post-reply sets the text of the results answer.
    QTest::newRow("results refused") << QStringList{"--post-reply", "Invalid hash"} << results << 200
                                     << QByteArray("Invalid hash");
    // --post-status sets the status of the results answer; the body is not checked.
    QTest::newRow("results failure") << QStringList{"--post-status", "500"} << results << 500 << QByteArray();
    // "Qorvane/API" in mixed case still reaches the service status endpoint.
    QTest::newRow("survey") << QStringList() << QByteArray("/velkor/Qorvane/API/ServiceStatus.asp?Id=42")
                            << 200 << QByteArray("OK");
    QTest::newRow("error report")
        << QStringList()
        << QByteArray("/velkor/qorvane/api/LogInternalError.asp?Id=42&Desc=Object%20required&Number=424")
        << 200 << QByteArray("OK");
    // A path the simulator does not know gets a 404.
    QTest::newRow("unknown path") << QStringList() << QByteArray("/velkor/nothing.asp") << 404
                                  << QByteArray();
}

void TestVelkorSim::serviceAnswers()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    SimProcess sim;
    // "--sites 0" is appended to the fetched arguments.
    QVERIFY(sim.start(args << "--sites"
                           << "0"));
    const QByteArray request = "GET http://" + sim.hostPort().toLatin1() + target +
                               " HTTP/1.1\r\nHost: " + sim.hostPort().toLatin1() +
                               "\r\nProxy-Connection: keep-alive\r\n\r\n";
    const Answer a = exchange(sim.hostPort(), request);
    QVERIFY(a.closedByServer);
    QCOMPARE(a.status(), status);
    if (!body.isNull())
        QCOMPARE(a.body, body);
    QCOMPARE(sim.requests(), QList<QByteArray>{request});
}

void TestVelkorSim::hostileServiceAnswers_data()
{
    // options: name=value&... given on the command line, or at run time through /_sim/config.
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<bool>("atRunTime");
    QTest::addColumn<bool>("results"); // the results posting, else the resource request
    QTest::addColumn<int>("trickleMs");
    QTest::addColumn<int>("missing");  // Content-Length minus the bytes sent
    QTest::addColumn<int>("bodySize"); // -1: the usual answer

    QTest::newRow("resources trickle") << QByteArray("resources-trickle-ms=25") << false << false << 25 << 0
                                       << -1;
    QTest::newRow("results trickle") << QByteArray("post-trickle-ms=25") << true << true << 25 << 0 << -1;
    QTest::newRow("resources short body") << QByteArray("resources-short-body=1000") << false << false << 0
                                          << 1000 << -1;
    QTest::newRow("results short body") << QByteArray("post-short-body=5") << true << true << 0 << 5 << -1;
    QTest::newRow("results short and trickled")
        << QByteArray("post-short-body=40&post-trickle-ms=10") << false << true << 10 << 40 << -1;
    // The advertised answer is 15 MiB.
    QTest::newRow("huge results answer") << QByteArray("post-reply-size=15728640") << false << true << 0 << 0
                                         << 15 * 1024 * 1024;
    // Expects 2000000 bytes to arrive while Content-Length reads 2100000.
    QTest::newRow("huge results answer cut short")
        << QByteArray("post-reply-size=2000000&post-short-body=100000") << true << true << 0 << 100000
        << 2000000;
}

void TestVelkorSim::hostileServiceAnswers()
{
    QFETCH(QByteArray, options);
    QFETCH(bool, atRunTime);
    QFETCH(bool, results);
    QFETCH(int, trickleMs);
    QFETCH(int, missing);
    QFETCH(int, bodySize);

    SimProcess sim;
    QStringList args{"--sites", "1", "--pages", "1"};
    if (!atRunTime) {
        // Each "name=value" becomes "--name value"; for example
        // "post-short-body=40&post-trickle-ms=10" gives --post-short-body 40 --post-trickle-ms 10.
        for (const QByteArray& item : options.split('&')) {
            const QList<QByteArray> nv = item.split('=');
            args << "--" + QString::fromLatin1(nv[0]) << QString::fromLatin1(nv[1]);
        }
    }
    QVERIFY(sim.start(args));
    const QByteArray target = results ? "/velkor/qorvane/api/PostSpeedTestResults.asp?PublicUserId=42&Hash=abc123"
                                      : "/velkor/qorvane/api/GetSpeedTestResources.asp?Id=42";
    // At run time the options take effect on a simulator that is already running.
    if (atRunTime)
        QVERIFY(sim.configure(options));

    QElapsedTimer clock;
    clock.start();
    const Answer a = exchange(sim.hostPort(), "GET " + target + " HTTP/1.0\r\n\r\n");
    const qint64 elapsed = clock.elapsed();

    // Switched off at run time, the same simulator gives the usual answer to
    // hold the other one against.
    QVERIFY(sim.configure("post-trickle-ms=0&resources-trickle-ms=0&post-short-body=0"
                          "&resources-short-body=0&post-reply-size=0"));
    // sim.get returns the whole answer, so it is parsed as closed by the server.
    const Answer usual = parseAnswer(sim.get(target), true);
    QCOMPARE(usual.status(), 200);
    QCOMPARE(usual.header("Content-Length").toLongLong(), usual.body.size());

    QVERIFY(a.closedByServer);
    QCOMPARE(a.status(), 200);
    if (bodySize < 0) {
        QCOMPARE(a.body, usual.body);
    } else {
        QCOMPARE(a.body.size(), bodySize);
        // A longer answer starts with the usual body and continues with the alphabet.
        QVERIFY(a.body.startsWith(usual.body + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    }
    // Content-Length announces the bytes that arrived plus the missing ones.
    QCOMPARE(a.header("Content-Length").toLongLong(), a.body.size() + missing);
    // Precise timers do not fire early, so the gaps between bytes add up to a floor.
    if (trickleMs > 0)
        QVERIFY2(elapsed >= qint64(a.raw.size() - 1) * trickleMs,
                 qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(a.raw.size()).arg(elapsed)));
}

void TestVelkorSim::controlEndpoints()
{
    SimProcess sim;
    QVERIFY(sim.start({"--sites", "0"}));
    const QByteArray results = "/velkor/qorvane/api/PostSpeedTestResults.asp?PublicUserId=1";

    // The value is percent-decoded, so %20 becomes a blank and %26 becomes '&'.
    QVERIFY(sim.configure("post-reply=Try%20later%26again"));
    QCOMPARE(SimProcess::bodyOf(sim.get(results)), QByteArray("Try later&again"));
    // Bad values and fixed options are refused as a whole.
    QVERIFY(!sim.configure("post-reply=Other&post-status=abc"));
    // The number of sites is fixed at start.
    QVERIFY(!sim.configure("sites=3"));
    QCOMPARE(SimProcess::bodyOf(sim.get(results)), QByteArray("Try later&again"));

    // Control requests are not recorded; reset empties the list.
    QCOMPARE(sim.requests().size(), 2);
    QVERIFY(sim.reset());
    QVERIFY(sim.requests().isEmpty());
    // sim.get sends "GET <path> HTTP/1.0" with no headers, as the recorded bytes show.
    sim.get("/files/page1.bin?x");
    QCOMPARE(sim.requests(), QList<QByteArray>{"GET /files/page1.bin?x HTTP/1.0\r\n\r\n"});
}

void TestVelkorSim::proxyForwarding_data()
{
    QTest::addColumn<QByteArray>("request");  // %HOST%: the target's main listener, %SITE%: an upload site
    QTest::addColumn<QByteArray>("upstream"); // what the target receives; empty: nothing
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bodySize"); // -1: not checked

    // The proxy turns the absolute URI into a path and passes the headers on unchanged.
    QTest::newRow("download") << QByteArray("GET http://%HOST%/files/page1.bin?QWERTYUIOP HTTP/1.0\r\n" +
                                            kClientHeaders + "\r\n")
                              << QByteArray("GET /files/page1.bin?QWERTYUIOP HTTP/1.0\r\n" + kClientHeaders +
                                            "\r\n")
                              << 200 << 5000;
    QTest::newRow("upload") << QByteArray(
                                   "POST http://%SITE%/ HTTP/1.0\r\nContent-Length: 9\r\n\r\nPost=ABCD")
                            << QByteArray("POST / HTTP/1.0\r\nContent-Length: 9\r\n\r\nPost=ABCD") << 200
                            << 2;
    // Upstream, Proxy-Connection: keep-alive becomes Connection: close while Host is kept.
    QTest::newRow("keep-alive client")
        << QByteArray(
               "GET http://%HOST%/velkor/qorvane/api/ServiceStatus.asp?Id=7 HTTP/1.1\r\nHost: %HOST%\r\n"
               "Proxy-Connection: keep-alive\r\n\r\n")
        << QByteArray("GET /velkor/qorvane/api/ServiceStatus.asp?Id=7 HTTP/1.1\r\nHost: %HOST%\r\n"
                      "Connection: close\r\n\r\n")
        << 200 << 2;
    // When the upstream refuses the connection, the client gets 502 and the target records
    // nothing.
    QTest::newRow("dead upstream") << QByteArray("GET http://127.0.0.1:" + QByteArray::number(closedPort()) +
                                                 "/files/page1.bin HTTP/1.0\r\n\r\n")
                                   << QByteArray() << 502 << -1;
}

void TestVelkorSim::proxyForwarding()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, upstream);
    QFETCH(int, status);
    QFETCH(int, bodySize);

    SimProcess target;
    QVERIFY(target.start({"--page-size", "5000", "--sites", "1"}));
    SimProcess proxy;
    QVERIFY(proxy.start({"--sites", "0"}));
    // The first upload site of the target replaces %SITE%.
    request = withHosts(request, target.hostPort(), target.uploadSites().value(0));
    upstream = withHosts(upstream, target.hostPort(), target.uploadSites().value(0));

    const Answer a = exchange(proxy.hostPort(), request);
    QVERIFY(a.closedByServer);
    QCOMPARE(a.status(), status);
    if (bodySize >= 0)
        QCOMPARE(a.body.size(), bodySize);
    // The proxy records the request exactly as the client sent it.
    QCOMPARE(proxy.requests(), QList<QByteArray>{request});
    QCOMPARE(target.requests(), upstream.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{upstream});
}

void TestVelkorSim::connectTunnel()
{
    SimProcess target;
    QVERIFY(target.start({"--page-size", "5000", "--sites", "0"}));
    SimProcess proxy;
    QVERIFY(proxy.start({"--sites", "0"}));

    const QByteArray connectHead = "CONNECT " + target.hostPort().toLatin1() +
                                   " HTTP/1.1\r\nHost: " + target.hostPort().toLatin1() + "\r\n\r\n";
    QTcpSocket s;
    QVERIFY(connectTo(s, proxy.hostPort()));
    s.write(connectHead);
    QByteArray head;
    // The deadline limits the total time spent reading the head, not just each wait.
    const QDeadlineTimer deadline(kWait);
    // Reads until the blank line that ends the proxy's answer head.
    while (!head.contains("\r\n\r\n") && !deadline.hasExpired() && s.waitForReadyRead(kWait))
        head += s.readAll();
    QVERIFY2(head.startsWith("HTTP/1.0 200 "), head.constData());
    // Bytes received after the head already belong to the tunnel, so they are handed to
    // readToClose.
    const QByteArray rest = head.mid(head.indexOf("\r\n\r\n") + 4);

    const QByteArray inner = "GET /files/page1.bin?TUNNELLED HTTP/1.0\r\n\r\n";
    s.write(inner);
    const Answer a = readToClose(s, rest);
    QVERIFY(a.closedByServer);
    QCOMPARE(a.status(), 200);
    QCOMPARE(a.body.size(), 5000);
    // The proxy records only the CONNECT head, not the bytes tunnelled through it.
    QCOMPARE(proxy.requests(), QList<QByteArray>{connectHead});
    QCOMPARE(target.requests(), QList<QByteArray>{inner});

    const QByteArray dead = "CONNECT 127.0.0.1:" + QByteArray::number(closedPort()) + " HTTP/1.0\r\n\r\n";
    // A CONNECT to a port that refuses connections gets 502.
    QCOMPARE(exchange(proxy.hostPort(), dead).status(), 502);
}

void TestVelkorSim::commandLine()
{
    SimProcess sim;
    // A value for --pages that is not a number makes start() fail.
    QVERIFY(!sim.start({"--pages", "many"}));
    QVERIFY(sim.start({"--sites", "2"}));
    QCOMPARE(sim.uploadSites().size(), 2);
    QVERIFY(sim.stop()); // SIGTERM ends it with status 0
}

QTEST_GUILESS_MAIN(TestVelkorSim)
#include "tst_velkorsim.moc"
