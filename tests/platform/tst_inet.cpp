/*
 * Drives Inet against a local HttpTestServer that records every request and plays scripted
 * replies, and against tinyproxy where it is installed. Each test calls Execute, waits through a
 * QSignalSpy on StateChanged until an ending state arrives, and then checks ResponseCode,
 * ResponseInfo, the body read with GetChunk or ReadWholeReply, and the requests the server
 * recorded. initTestCase makes a test CA and server key once and saves the default TLS
 * configuration. cleanup restores that configuration and clears the CA and proxy environment
 * variables after every test.
 */
#include "HttpTestServer.h"
#include "TestCa.h"
#include "TinyProxy.h"
#include "platform/Inet.h"
#include "platform/RuntimeError.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace brondel;
using namespace brondel::test;

namespace {

// Upper bound in milliseconds for any single wait. It is far above the Inet time-outs set in these
// tests (at most 2000 ms), so only a hang runs into it.
constexpr int kWait = 20000;

// Turns each recorded emission into its first argument, the state, keeping arrival order.
QList<int> statesOf(const QSignalSpy& spy)
{
    QList<int> states;
    for (const QList<QVariant>& args : spy)
        states.append(args.at(0).toInt());
    return states;
}

// Counts the states that end a request, errors and completions together. Tests compare this with 1
// to catch a request that ends twice.
int finalCount(const QSignalSpy& spy)
{
    const QList<int> states = statesOf(spy);
    return int(states.count(Inet::icError) + states.count(Inet::icResponseCompleted));
}

// Waits for the request's outcome and returns it (11 or 12), 0 on time-out.
int waitForOutcome(QSignalSpy& spy)
{
    // Keeps the event loop running until some ending state is recorded. The last recorded state is
    // then returned as the outcome.
    if (!QTest::qWaitFor([&] { return finalCount(spy) > 0; }, kWait))
        return 0;
    return statesOf(spy).last();
}

// Every request gets this body, with the content type when one is given.
void serveBody(HttpTestServer& server, const QByteArray& body, const QByteArray& contentType)
{
    // Status 200 with the given body, used as the reply to every path.
    ScriptedReply reply{200, body};
    // With an empty content type no header is sent, so Inet must pick the charset itself; the
    // decoding rows expect UTF-8 then.
    if (!contentType.isEmpty())
        reply.headers.append({"Content-Type", contentType});
    server.setDefaultReply(reply);
}

// Calls GetChunk until it returns empty text and joins the pieces. The number of pieces is written
// through pieces when it is given, so a test can prove the body did not arrive in one piece.
QString readBody(Inet& inet, int chunk = 1024, int* pieces = nullptr)
{
    QString text;
    int n = 0;
    for (QString piece = inet.GetChunk(chunk, 0); !piece.isEmpty(); piece = inet.GetChunk(chunk, 0)) {
        text += piece;
        ++n;
    }
    if (pieces)
        *pieces = n;
    return text;
}

// Lets the system pick a free loopback port, then frees it when probe goes out of scope, so a
// connection to that port is refused.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestInet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void sendsRequestAsGiven_data();
    void sendsRequestAsGiven();
    void decodesBodyAcrossChunks_data();
    void decodesBodyAcrossChunks();
    void outcome_data();
    void outcome();
    void cookiesStayWithTheirInstance();
    void busyInstanceThrows();
    void cancelIsSilentAndFreesInstance();
    void handlerMayCancelOrDelete_data();
    void handlerMayCancelOrDelete();
    void endlessReplyIsCutOff();
    void requestTimeoutBoundsTheWholeRequest_data();
    void requestTimeoutBoundsTheWholeRequest();
    void idleTimeout_data();
    void idleTimeout();
    void addressSentAsBuilt_data();
    void addressSentAsBuilt();
    void unusableAddressThrows_data();
    void unusableAddressThrows();
    void replyFraming_data();
    void replyFraming();
    void wholeReply_data();
    void wholeReply();
    void throughProxy_data();
    void throughProxy();
    void systemProxyFromEnvironment_data();
    void systemProxyFromEnvironment();
    void unusableProxyFailsLater_data();
    void unusableProxyFailsLater();
    void https_data();
    void https();

private:
    void trustTestCa();

    QTemporaryDir m_caDir;
    TestCa m_ca;
    QSslCertificate m_cert;
    QSslKey m_key;
    QSslConfiguration m_originalTls;
    std::unique_ptr<TinyProxy> m_proxy;
};

void TestInet::endlessReplyIsCutOff()
{
    HttpTestServer server;
    QVERIFY(server.listen());
    // The body is one mebibyte longer than Inet::MaxReplyBytes.
    server.setDefaultReply({200, QByteArray(Inet::MaxReplyBytes + 1024 * 1024, 'x')});
    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(server.hostPort() + QStringLiteral("/big"));
    QCOMPARE(waitForOutcome(spy), int(Inet::icError));
    // The error text must mention the size limit. Afterwards no partial body is readable and the
    // instance is free again.
    QVERIFY2(inet.ResponseInfo().contains(QStringLiteral("larger than")), qPrintable(inet.ResponseInfo()));
    QVERIFY(inet.GetChunk(1024).isEmpty());
    QVERIFY(!inet.StillExecuting());
}

void TestInet::requestTimeoutBoundsTheWholeRequest_data()
{
    QTest::addColumn<bool>("viaTinyproxy");
    QTest::newRow("direct") << false;
    QTest::newRow("through tinyproxy") << true;
}

void TestInet::requestTimeoutBoundsTheWholeRequest()
{
    QFETCH(bool, viaTinyproxy);
    if (viaTinyproxy && !m_proxy)
        QSKIP("tinyproxy is not installed");
    HttpTestServer server;
    QVERIFY(server.listen());
    // 80 s for the whole body, yet never a pause as long as the time-out.
    ScriptedReply trickle{200, QByteArray(200, 't')};
    trickle.trickleMs = 400;
    server.setDefaultReply(trickle);

    Inet inet;
    // RequestTimeout is 2000 ms against a reply far longer than that. Only a limit on the whole
    // request, not one on pauses, can end it.
    inet.RequestTimeout = 2000;
    if (viaTinyproxy) {
        inet.AccessType = Inet::icNamedProxy;
        // The Proxy text takes the form HTTP= followed by host and port, as in the other proxy
        // tests.
        inet.Proxy = QStringLiteral("HTTP=") + m_proxy->hostPort();
    }
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(server.hostPort() + QStringLiteral("/slow"));
    QCOMPARE(waitForOutcome(spy), int(Inet::icError));
    // Exactly one ending. The time-out must not be followed by a second error or by a completion.
    QCOMPARE(finalCount(spy), 1);
    QVERIFY(statesOf(spy).contains(Inet::icReceivingResponse)); // the reply was under way
    // The time-out is reported through QNetworkReply::TimeoutError as the response code.
    QCOMPARE(inet.ResponseCode(), int(QNetworkReply::TimeoutError));
    QVERIFY(inet.GetChunk(1024).isEmpty());
    QVERIFY(!inet.StillExecuting());
}

// Without a RequestTimeout (the usage meter's requests) a server that goes silent still
// ends the request, so that the instance is free for the next one; a slow but moving reply
// is not cut.
void TestInet::idleTimeout_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("trickleMs");
    QTest::addColumn<bool>("completes");
    // Rows: a 60 s wait before any reply, a reply that stalls for 60 s in the middle, and 300 ms
    // steps. The 300 ms steps stay under the 1000 ms IdleTimeout, so that reply must finish.
    QTest::newRow("silent server") << 60000 << 0 << false;
    QTest::newRow("stops in the middle") << 0 << 60000 << false;
    QTest::newRow("slow but moving") << 300 << 300 << true;
}

void TestInet::idleTimeout()
{
    QFETCH(int, delayMs);
    QFETCH(int, trickleMs);
    QFETCH(bool, completes);
    HttpTestServer server;
    QVERIFY(server.listen());
    ScriptedReply reply{200, QByteArray(4, 'b')};
    reply.delayMs = delayMs;
    reply.trickleMs = trickleMs;
    server.setDefaultReply(reply);

    Inet inet;
    // Plain HTTP with only IdleTimeout set to 1000 ms. No RequestTimeout is set.
    inet.Protocol = Inet::icHTTP;
    inet.IdleTimeout = 1000;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(server.hostPort() + QStringLiteral("/quiet"));
    const int outcome = waitForOutcome(spy);
    if (completes) {
        QCOMPARE(outcome, int(Inet::icResponseCompleted));
        QCOMPARE(readBody(inet), QStringLiteral("bbbb"));
        return;
    }
    QCOMPARE(outcome, int(Inet::icError));
    QCOMPARE(inet.ResponseCode(), int(QNetworkReply::TimeoutError));
    // The message gives the idle limit in whole seconds; 1000 ms shows as 1 s.
    QVERIFY2(inet.ResponseInfo().startsWith(QStringLiteral("Nothing arrived from the server in 1 s")),
             qPrintable(inet.ResponseInfo()));
    QVERIFY(!inet.StillExecuting());
}

void TestInet::addressSentAsBuilt_data()
{
    QTest::addColumn<QString>("route"); // direct, tinyproxy, or the recording server as the proxy
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<QByteArray>("target");

    // Pairs the path and query handed to Execute with the exact request target expected on the
    // wire.
    struct Row {
        const char* name;
        QString given;
        QByteArray sent;
    };
    // Inet escapes only what cannot go on the wire as it is: blanks, controls, #, non-ASCII as
    // UTF-8 bytes, and a percent sign not followed by two hex digits. Existing escapes, dot
    // segments, double slashes and delimiters pass unchanged. Worked case: 50% becomes 50%25 and
    // %4 becomes %254, while %%41 becomes %25%41 because the second % starts the valid escape %41.
    const QList<Row> rows{
        {"hash in a query value", QStringLiteral("/api/Post.asp?Id=7&Desc=Bug #12&Number=6"),
         "/api/Post.asp?Id=7&Desc=Bug%20%2312&Number=6"},
        {"escapes stay as given", QStringLiteral("/p%41?a=%41%20%2f%3D&b=%7e"), "/p%41?a=%41%20%2f%3D&b=%7e"},
        {"stray percents", QStringLiteral("/p?a=50%&b=%4&c=%zz&d=%%41"),
         "/p?a=50%25&b=%254&c=%25zz&d=%25%41"},
        {"controls and blanks", QStringLiteral("/p?a=x\ty\r\nz w\x7f"), "/p?a=x%09y%0D%0Az%20w%7F"},
        {"non-ASCII as UTF-8", QStringLiteral("/p?a=Gr\u00fc\u00dfe \u20ac"),
         "/p?a=Gr%C3%BC%C3%9Fe%20%E2%82%AC"},
        {"dot segments and double slashes", QStringLiteral("/a/./b/../c//d?x=../y"), "/a/./b/../c//d?x=../y"},
        {"delimiters as given", QStringLiteral("/p;x=1?a=*'()!$,;@~:/?&b=[]+"),
         "/p;x=1?a=*'()!$,;@~:/?&b=[]+"},
        {"query without a path", QStringLiteral("?a=1"), "/?a=1"},
        {"nothing after the host", QString(), "/"},
    };
    // Every row runs three ways: straight to the server, through tinyproxy, and with the recording
    // server acting as the proxy.
    for (const QString& route :
         {QStringLiteral("direct"), QStringLiteral("tinyproxy"), QStringLiteral("proxy")}) {
        for (const Row& row : rows)
            QTest::newRow(qPrintable(route + QStringLiteral(": ") + QLatin1String(row.name)))
                << route << row.given << row.sent;
    }
}

void TestInet::addressSentAsBuilt()
{
    QFETCH(QString, route);
    QFETCH(QString, pathAndQuery);
    QFETCH(QByteArray, target);
    if (route == QLatin1String("tinyproxy") && !m_proxy)
        QSKIP("tinyproxy is not installed");

    HttpTestServer server;
    QVERIFY(server.listen());
    server.setDefaultReply({200, "OK"});
    Inet inet;
    QString origin = server.hostPort();
    if (route != QLatin1String("direct")) {
        inet.AccessType = Inet::icNamedProxy;
        inet.Proxy = QStringLiteral("HTTP=") +
                     (route == QLatin1String("tinyproxy") ? m_proxy->hostPort() : server.hostPort());
        if (route == QLatin1String("proxy"))
            origin = QStringLiteral("127.0.0.1:9"); // nobody listens: the proxy must see the whole address
    }
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(origin + pathAndQuery);
    QVERIFY2(waitForOutcome(spy) == Inet::icResponseCompleted, qPrintable(inet.ResponseInfo()));
    QCOMPARE(server.requests().size(), 1);
    const QByteArray expected =
        route == QLatin1String("proxy") ? QByteArray("http://") + origin.toLatin1() + target : target;
    QCOMPARE(server.requests().first().target, expected);
}

void TestInet::unusableAddressThrows_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("no host") << QStringLiteral(":8080/x");
    QTest::newRow("path only") << QStringLiteral("/velkor/x.asp");
    // Ports of 0 or 99999, empty ports and ports that are not all digits are rejected. So is a
    // blank anywhere in the host part.
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1:99999/x");
    QTest::newRow("port zero") << QStringLiteral("127.0.0.1:0/x");
    QTest::newRow("empty port") << QStringLiteral("127.0.0.1:/x");
    QTest::newRow("port not a number") << QStringLiteral("127.0.0.1:80a/x");
    QTest::newRow("blank after the host") << QStringLiteral("127.0.0.1 /x");
    QTest::newRow("blank before the port") << QStringLiteral("127.0.0.1 :80/x");
    QTest::newRow("blank inside the host") << QStringLiteral("www.velkor .com/x");
}

void TestInet::unusableAddressThrows()
{
    QFETCH(QString, address);
    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    try {
        inet.Execute(address);
        QFAIL("an address that cannot be requested was accepted");
    } catch (const RuntimeError& e) {
        // The rejection comes out of Execute itself as InvalidUrl, not later as a state.
        QCOMPARE(e.number(), err::InvalidUrl);
    }
    // The instance stays free. processEvents then shows that no state change was queued for later
    // either.
    QVERIFY(!inet.StillExecuting());
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
}

void TestInet::replyFraming_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("body");

    const int completed = Inet::icResponseCompleted;
    const int error = Inet::icError;
    // Complete bodies come from Content-Length, from chunks with an extension and a trailer, or
    // from a close when no length is given. A close before the stated length, before the last
    // chunk or inside the header must be an error with no body. An interim 100 reply is skipped,
    // and bare line feeds are accepted.
    QTest::newRow("Content-Length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                    << completed << QStringLiteral("hello");
    QTest::newRow("closed before Content-Length is reached")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello") << error << QString();
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n")
                             << completed << QStringLiteral("hello world");
    QTest::newRow("chunked, closed before the last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n wo") << error
        << QString();
    QTest::newRow("no length: the body ends when the server closes")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello") << completed
        << QStringLiteral("hello");
    QTest::newRow("closed inside the header")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << error << QString();
    QTest::newRow("interim reply first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << completed << QStringLiteral("ok");
    QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << completed
                                     << QStringLiteral("ok");
}

void TestInet::replyFraming()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, state);
    QFETCH(QString, body);

    HttpTestServer server;
    QVERIFY(server.listen());
    ScriptedReply reply;
    // The reply is scripted as whole raw bytes, status line and headers included, so faulty
    // framing can be sent.
    reply.raw = raw;
    server.setDefaultReply(reply);
    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(server.hostPort() + QStringLiteral("/framed"));
    QCOMPARE(waitForOutcome(spy), state);
    QCOMPARE(finalCount(spy), 1);
    QCOMPARE(readBody(inet), body);
    if (state == Inet::icError) {
        // An error must carry a non-zero code and a message, even when the server simply closes.
        QVERIFY(inet.ResponseCode() != 0);
        QVERIFY(!inet.ResponseInfo().isEmpty());
    }
}

void TestInet::wholeReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("firstChunk"); // bytes read with GetChunk first; 0 = none
    QTest::addColumn<bool>("atOnce");    // ReadWholeReply, else GetChunk(1024) to the end
    QTest::addColumn<QString>("expected");

    // The unit mixes characters of one, two and three bytes in UTF-8, so the large rows also test
    // the boundaries between reads.
    const QString unit = QStringLiteral("0123456789 Gr\u00fc\u00dfe \u20ac ");
    QString large;
    large.reserve(unit.size() * 620000);
    for (int i = 0; i < 620000; ++i)
        large += unit; // about 15 MB as UTF-8
    QTest::newRow("15 MB at once") << large.toUtf8() << QByteArray() << 0 << true << large;
    QTest::newRow("15 MB in chunks") << large.toUtf8() << QByteArray() << 0 << false << large;
    // Worked case: abâ‚¬cd is 7 bytes in UTF-8. A first GetChunk(3) covers a, b and the first byte
    // of â‚¬. ReadWholeReply must keep that byte and return â‚¬cd.
    QTest::newRow("the rest after a chunk that splits a character")
        << QStringLiteral("ab\u20accd").toUtf8() << QByteArray() << 3 << true << QStringLiteral("\u20accd");
    // The body is encoded in ISO-8859-1, and the Content-Type must decide the decoding.
    QTest::newRow("charset from Content-Type")
        << QStringLiteral("caf\u00e9").toLatin1() << QByteArray("text/plain; charset=ISO-8859-1") << 0 << true
        << QStringLiteral("caf\u00e9");
}

void TestInet::wholeReply()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, firstChunk);
    QFETCH(bool, atOnce);
    QFETCH(QString, expected);

    HttpTestServer server;
    QVERIFY(server.listen());
    serveBody(server, body, contentType);
    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(server.hostPort() + QStringLiteral("/page"));
    QCOMPARE(waitForOutcome(spy), int(Inet::icResponseCompleted));

    if (firstChunk > 0)
        QVERIFY(!inet.GetChunk(firstChunk).isEmpty());
    const QString text = atOnce ? inet.ReadWholeReply() : readBody(inet);
    // Sizes are compared first so a mismatch in the 15 MB rows does not print both strings.
    // QVERIFY then checks the content without printing it.
    QCOMPARE(text.size(), expected.size());
    QVERIFY(text == expected);
    // Once the whole body has been read, both reading calls return empty text.
    QVERIFY(inet.GetChunk(1024).isEmpty());
    QVERIFY(inet.ReadWholeReply().isEmpty());
}

void TestInet::initTestCase()
{
    QVERIFY(m_caDir.isValid());
    m_ca = makeTestCa(m_caDir.path());
    QVERIFY2(m_ca.ok, "openssl could not make the test certificates");
    QFile certFile(m_ca.certFile);
    QFile keyFile(m_ca.keyFile);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    m_cert = QSslCertificate(certFile.readAll(), QSsl::Pem);
    m_key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    QVERIFY(!m_cert.isNull() && !m_key.isNull());
    // Saved before any test changes it. cleanup restores it so trust added by one HTTPS row does
    // not carry into the next, such as the unknown-CA row.
    m_originalTls = QSslConfiguration::defaultConfiguration();

    // One tinyproxy serves the whole case when program() finds it. Otherwise m_proxy stays empty
    // and the tinyproxy rows are skipped.
    if (!TinyProxy::program().isEmpty()) {
        m_proxy = std::make_unique<TinyProxy>();
        QVERIFY2(m_proxy->start(), m_proxy->output().constData());
    }
}

void TestInet::cleanup()
{
    QSslConfiguration::setDefaultConfiguration(m_originalTls);
    // Later tests then connect directly and trust no test CA.
    qunsetenv("BRONDEL_CA_FILE");
    qputenv("http_proxy", QByteArray());
}

// Points BRONDEL_CA_FILE at the test CA and has Inet load it. cleanup undoes both.
void TestInet::trustTestCa()
{
    qputenv("BRONDEL_CA_FILE", QFile::encodeName(m_ca.caFile));
    Inet::installExtraCertificates();
}

void TestInet::sendsRequestAsGiven_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("portInAddress");
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");

    // A query with %20 escapes, colons, a plus sign, = inside values and delimiters. The GET row
    // expects it byte for byte on the wire.
    const QString results = QStringLiteral(
        "/velkor/qorvane/api/"
        "PostSpeedTestResults.asp?Id=My%20Id&Time=05%20Jan%202003%2014:03:09&P=a+b&Q=x=y&R=*'()!$,;@~");
    QTest::newRow("GET keeps escapes and delimiters")
        << QStringLiteral("GET") << true << results << QByteArray() << QByteArray("GET")
        << results.toLatin1();
    QTest::newRow("empty operation is GET on RemotePort")
        << QString() << false << QStringLiteral("/velkor/Qorvane/API/ServiceStatus.asp?Id=42") << QByteArray()
        << QByteArray("GET") << QByteArray("/velkor/Qorvane/API/ServiceStatus.asp?Id=42");
    QTest::newRow("stray percent escaped alone")
        << QStringLiteral("GET") << true
        << QStringLiteral("/api/LogInternalError.asp?Id=42&Desc=Up%2050%&Number=6") << QByteArray()
        << QByteArray("GET") << QByteArray("/api/LogInternalError.asp?Id=42&Desc=Up%2050%25&Number=6");
    QTest::newRow("POST sends the form body")
        << QStringLiteral("POST") << true << QStringLiteral("/rhwc/smu")
        << QByteArray("username=user%40example.net&password=p%26ss+w%C3%B6rd") << QByteArray("POST")
        << QByteArray("/rhwc/smu");
}

void TestInet::sendsRequestAsGiven()
{
    QFETCH(QString, operation);
    QFETCH(bool, portInAddress);
    QFETCH(QString, pathAndQuery);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);

    HttpTestServer server;
    QVERIFY(server.listen());
    server.setDefaultReply({200, "OK"});

    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    // With the port written in the address, RemotePort is set to 1, so the request reaches the
    // server only if the address's port wins. Without it, RemotePort alone supplies the port.
    inet.RemotePort = portInAddress ? 1 : server.port();
    const QString host = portInAddress ? server.hostPort() : QStringLiteral("127.0.0.1");
    inet.Execute(host + pathAndQuery, operation, data);
    QCOMPARE(spy.count(), 0); // never from inside Execute
    // Execute returns at once with the request still open. The outcome arrives later through the
    // event loop.
    QVERIFY(inet.StillExecuting());

    QCOMPARE(waitForOutcome(spy), int(Inet::icResponseCompleted));
    QVERIFY(!inet.StillExecuting());
    QCOMPARE(statesOf(spy).count(Inet::icResponseCompleted), 1);
    QCOMPARE(inet.ResponseCode(), 200);
    QCOMPARE(inet.ResponseInfo(), QStringLiteral("OK"));
    QCOMPARE(readBody(inet), QStringLiteral("OK"));

    QCOMPARE(server.requests().size(), 1);
    const RecordedRequest req = server.requests().first();
    // The raw request must begin with the method, the exact target and HTTP/1.1. The raw bytes are
    // printed on failure.
    QVERIFY2(req.raw.startsWith(method + ' ' + target + " HTTP/1.1\r\n"), req.raw.constData());
    QCOMPARE(req.header("Host"), server.hostPort().toLatin1());
    QCOMPARE(req.body, data);
    // A POST body goes out unchanged, with the form content type.
    if (method == "POST")
        QCOMPARE(req.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

void TestInet::decodesBodyAcrossChunks_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QString>("expected");

    // 1023 ASCII bytes place the three-byte euro sign across the 1024-byte boundary, so the first
    // chunk ends one byte into it.
    const QString euroTail = QString(1023, QLatin1Char('a')) + QStringLiteral("\u20ac und \u00fcber");
    QTest::newRow("UTF-8 by default, character split at 1024")
        << euroTail.toUtf8() << QByteArray() << 1024 << euroTail;
    // 1022 bytes and then the four-byte emoji, so two of its bytes fall in the first 1024 and two
    // in the next.
    const QString emoji =
        QString(1022, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("y");
    QTest::newRow("declared UTF-8, four-byte character split")
        << emoji.toUtf8() << QByteArray("text/html; charset=utf-8") << 1024 << emoji;
    const QString small = QStringLiteral("\u20ac\u00fca") + QString::fromUtf8("\xF0\x9F\x98\x80");
    // A chunk size of 1 forces every multi-byte character to span several calls, yet the joined
    // text must match.
    QTest::newRow("pieces smaller than a character") << small.toUtf8() << QByteArray() << 1 << small;
    const QString latin = QString(1500, QLatin1Char('z')) + QStringLiteral("caf\u00e9");
    // In ISO-8859-1 every character is one byte, so only the declared charset decodes the é
    // correctly.
    QTest::newRow("charset from Content-Type")
        << latin.toLatin1() << QByteArray("text/html; charset=ISO-8859-1") << 1024 << latin;
}

void TestInet::decodesBodyAcrossChunks()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, chunk);
    QFETCH(QString, expected);

    HttpTestServer server;
    QVERIFY(server.listen());
    serveBody(server, body, contentType);

    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(server.hostPort() + QStringLiteral("/page"));
    QCOMPARE(waitForOutcome(spy), int(Inet::icResponseCompleted));

    int pieces = 0;
    QCOMPARE(readBody(inet, chunk, &pieces), expected);
    // More than one piece proves the body really crossed chunk boundaries.
    QVERIFY(pieces > 1);
    QVERIFY(inet.GetChunk(chunk, 0).isEmpty());
}

void TestInet::outcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("closeWithoutReply");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("requestTimeout");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("code");

    // HTTP statuses, 404, 500 and 302 included, count as completions with the status as the code.
    // Connection faults end in an error with the matching QNetworkReply code.
    QTest::newRow("404 completes") << 404 << QByteArray() << 0 << false << false << 0 << 12 << 404;
    QTest::newRow("500 completes") << 500 << QByteArray() << 0 << false << false << 0 << 12 << 500;
    QTest::newRow("redirect handed over")
        << 302 << QByteArray("/elsewhere") << 0 << false << false << 0 << 12 << 302;
    QTest::newRow("connection refused")
        << 200 << QByteArray() << 0 << false << true << 0 << 11 << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("closed without reply")
        << 200 << QByteArray() << 0 << true << false << 0 << 11 << int(QNetworkReply::RemoteHostClosedError);
    // The server waits 60 s against a 300 ms RequestTimeout.
    QTest::newRow("request time-out")
        << 200 << QByteArray() << 60000 << false << false << 300 << 11 << int(QNetworkReply::TimeoutError);
}

void TestInet::outcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(int, delayMs);
    QFETCH(bool, closeWithoutReply);
    QFETCH(bool, refused);
    QFETCH(int, requestTimeout);
    QFETCH(int, state);
    QFETCH(int, code);

    HttpTestServer server;
    QVERIFY(server.listen());
    // Positional fields: status, body, headers, delay in milliseconds, and close without replying.
    ScriptedReply reply{status, "page body", {}, delayMs, closeWithoutReply};
    if (!location.isEmpty())
        reply.headers.append({"Location", location});
    server.setDefaultReply(reply);

    Inet inet;
    inet.RequestTimeout = requestTimeout;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    // For the refused row the server is bypassed and the freed port from closedPort is used
    // instead.
    const QString host = refused ? QStringLiteral("127.0.0.1:%1").arg(closedPort()) : server.hostPort();
    inet.Execute(host + QStringLiteral("/x"));
    QCOMPARE(spy.count(), 0);

    QCOMPARE(waitForOutcome(spy), state);
    QCOMPARE(finalCount(spy), 1);
    QVERIFY(!inet.StillExecuting());
    QCOMPARE(inet.ResponseCode(), code);
    QVERIFY(!inet.ResponseInfo().isEmpty());
    if (state == Inet::icResponseCompleted) {
        QCOMPARE(readBody(inet), QStringLiteral("page body"));
        // One recorded request for the 302 row as well: the Location is not followed, and the
        // redirect's own body is read.
        QCOMPARE(server.requests().size(), 1);
    } else {
        QVERIFY(inet.GetChunk(1024, 0).isEmpty());
    }
}

void TestInet::cookiesStayWithTheirInstance()
{
    HttpTestServer server;
    QVERIFY(server.listen());
    server.setReply("/rhwc/smu", {200, "logged in", {{"Set-Cookie", "session=abc123; Path=/"}}});
    server.setDefaultReply({200, "data"});

    // The follow-up is started from inside the completion handler, as the usage update does.
    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    bool followUpStarted = false;
    QString firstBody;
    // Reads the first body and starts the follow-up on the same instance from inside the handler.
    // The flag stops a second start on the follow-up's own completion. A throw leaves the flag
    // false, which fails the check below.
    connect(&inet, &Inet::StateChanged, this, [&](int state) {
        if (state != Inet::icResponseCompleted || followUpStarted)
            return;
        firstBody = readBody(inet);
        try {
            inet.Execute(server.hostPort() + QStringLiteral("/rhwc/sdu"));
            followUpStarted = true;
        } catch (const RuntimeError&) {
        }
    });
    inet.Execute(server.hostPort() + QStringLiteral("/rhwc/smu"), QStringLiteral("POST"),
                 "username=u&password=p");
    QVERIFY(QTest::qWaitFor([&] { return finalCount(spy) == 2; }, kWait));
    QVERIFY(followUpStarted);
    QCOMPARE(firstBody, QStringLiteral("logged in"));
    QCOMPARE(statesOf(spy).last(), int(Inet::icResponseCompleted));
    QCOMPARE(readBody(inet), QStringLiteral("data"));

    Inet other;
    QSignalSpy otherSpy(&other, &Inet::StateChanged);
    other.Execute(server.hostPort() + QStringLiteral("/rhwc/sdu"));
    QCOMPARE(waitForOutcome(otherSpy), int(Inet::icResponseCompleted));

    const QList<RecordedRequest> reqs = server.requests();
    // Three requests: the login carries no cookie, and the follow-up on the same instance returns
    // the cookie without its Path attribute. A fresh instance sends none.
    QCOMPARE(reqs.size(), 3);
    QVERIFY(!reqs.at(0).hasHeader("Cookie"));
    QCOMPARE(reqs.at(1).header("Cookie"), QByteArray("session=abc123"));
    QVERIFY(!reqs.at(2).hasHeader("Cookie"));
}

void TestInet::busyInstanceThrows()
{
    HttpTestServer server;
    QVERIFY(server.listen());
    // A 60 s delay keeps the first request open for the whole test.
    server.setDefaultReply({200, "late", {}, 60000});

    Inet inet;
    inet.Execute(server.hostPort() + QStringLiteral("/slow"));
    try {
        inet.Execute(server.hostPort() + QStringLiteral("/again"));
        QFAIL("a second request was accepted while the first was open");
    } catch (const RuntimeError& e) {
        // While the first request is unanswered, a second Execute throws StillExecuting with
        // exactly this text.
        QCOMPARE(e.number(), err::StillExecuting);
        QCOMPARE(e.description(), QStringLiteral("Still executing last request"));
    }
    // Ends the open request so it does not outlive the test.
    inet.Cancel();
}

void TestInet::cancelIsSilentAndFreesInstance()
{
    HttpTestServer server;
    QVERIFY(server.listen());
    server.setReply("/slow", {200, "late", {}, 500});
    server.setReply("/fast", {200, "fast"});

    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(server.hostPort() + QStringLiteral("/slow"));
    // Cancel comes only after the server holds the request, so the request cancelled is one
    // already sent.
    QVERIFY(server.waitForRequests(1));
    inet.Cancel();
    QVERIFY(!inet.StillExecuting());
    const int statesAtCancel = spy.count();

    // Sent later to the same slow path: once it is answered, the cancelled one would have been too.
    Inet witness;
    QSignalSpy witnessSpy(&witness, &Inet::StateChanged);
    witness.Execute(server.hostPort() + QStringLiteral("/slow"));
    QCOMPARE(waitForOutcome(witnessSpy), int(Inet::icResponseCompleted));
    // No state arrived for the cancelled request, even after a request sent later to the same slow
    // path was answered.
    QCOMPARE(spy.count(), statesAtCancel);

    // The same instance accepts a new request right away and ends it exactly once.
    inet.Execute(server.hostPort() + QStringLiteral("/fast"));
    QCOMPARE(waitForOutcome(spy), int(Inet::icResponseCompleted));
    QCOMPARE(finalCount(spy), 1);
    QCOMPARE(readBody(inet), QStringLiteral("fast"));
}

void TestInet::handlerMayCancelOrDelete_data()
{
    QTest::addColumn<int>("atState");
    QTest::addColumn<bool>("remove"); // delete the instance, else cancel it
    // Each row acts on the first arrival of one state: connecting, receiving, error or completion.
    // Each state is tried with Cancel and with delete.
    for (const int state : {int(Inet::icConnecting), int(Inet::icReceivingResponse), int(Inet::icError),
                            int(Inet::icResponseCompleted)}) {
        QTest::newRow(qPrintable(QStringLiteral("cancel at %1").arg(state))) << state << false;
        QTest::newRow(qPrintable(QStringLiteral("delete at %1").arg(state))) << state << true;
    }
}

void TestInet::handlerMayCancelOrDelete()
{
    QFETCH(int, atState);
    QFETCH(bool, remove);
    HttpTestServer server;
    QVERIFY(server.listen());
    // 300000 bytes keep the reply going long enough to catch the receiving state. For the error
    // row the server closes without replying.
    ScriptedReply reply{200, QByteArray(300000, 'b')};
    if (atState == Inet::icError)
        reply.closeWithoutReply = true;
    server.setDefaultReply(reply);

    auto* inet = new Inet;
    // Turns null when the instance is deleted, which shows the delete inside the handler took
    // effect.
    const QPointer<Inet> alive(inet);
    QList<int> seen;
    bool acted = false;
    connect(inet, &Inet::StateChanged, this, [&](int state) {
        seen.append(state);
        if (state != atState || acted)
            return;
        acted = true;
        if (remove)
            delete inet;
        else
            inet->Cancel();
    });
    inet->Execute(server.hostPort() + QStringLiteral("/big"));
    QVERIFY(QTest::qWaitFor([&] { return acted; }, kWait));
    QTest::qWait(200); // anything still queued for the abandoned request would arrive now
    // No state arrived after the one the handler acted on.
    QCOMPARE(seen.last(), atState);
    if (remove) {
        QVERIFY(!alive);
        return;
    }
    // After a cancel the instance must be free and able to complete a new request.
    QVERIFY(!inet->StillExecuting());
    server.setDefaultReply({200, "again"});
    QSignalSpy spy(inet, &Inet::StateChanged);
    inet->Execute(server.hostPort() + QStringLiteral("/again"));
    QCOMPARE(waitForOutcome(spy), int(Inet::icResponseCompleted));
    QCOMPARE(readBody(*inet), QStringLiteral("again"));
    delete inet;
}

void TestInet::throughProxy_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("viaTinyproxy");
    QTest::addColumn<QString>("form"); // the proxy as typed into the user's fields: %1 host, %2 port

    // Blanks around the host and port must be trimmed, in both the HTTP and HTTPS forms.
    const QString plain = QStringLiteral("%1:%2");
    QTest::newRow("HTTP through tinyproxy") << int(Inet::icHTTP) << true << plain;
    QTest::newRow("HTTP proxy receives the absolute URI") << int(Inet::icHTTP) << false << plain;
    QTest::newRow("HTTPS tunnelled through tinyproxy") << int(Inet::icHTTPS) << true << plain;
    QTest::newRow("HTTP, blanks around host and port")
        << int(Inet::icHTTP) << true << QStringLiteral(" %1 : %2 ");
    QTest::newRow("HTTPS, blanks around host and port")
        << int(Inet::icHTTPS) << true << QStringLiteral("%1 :%2 ");
    QTest::newRow("absolute URI, blank before the port")
        << int(Inet::icHTTP) << false << QStringLiteral("%1: %2");
}

void TestInet::throughProxy()
{
    QFETCH(int, protocol);
    QFETCH(bool, viaTinyproxy);
    QFETCH(QString, form);
    if (viaTinyproxy && !m_proxy)
        QSKIP("tinyproxy is not installed");

    const bool https = protocol == Inet::icHTTPS;
    if (https)
        trustTestCa();
    HttpTestServer server;
    QVERIFY(https ? server.listenTls(m_cert, m_key) : server.listen());
    server.setDefaultReply({200, "proxied"});

    // Without tinyproxy the recording server itself plays the proxy, for an origin nobody listens on.
    const QString origin = viaTinyproxy ? server.hostPort() : QStringLiteral("127.0.0.1:9");
    const quint16 proxyPort = viaTinyproxy ? m_proxy->port() : server.port();
    const QString proxy = form.arg(QStringLiteral("127.0.0.1"), QString::number(proxyPort));
    const QString pathAndQuery = QStringLiteral("/velkor/qorvane/api/GetSpeedTestResources.asp?Id=My%20Id");

    Inet inet;
    inet.Protocol = protocol;
    inet.AccessType = Inet::icNamedProxy;
    // The prefix follows the protocol: HTTPS= for the tunnelled rows, HTTP= for the others.
    inet.Proxy = (https ? QStringLiteral("HTTPS=") : QStringLiteral("HTTP=")) + proxy;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(origin + pathAndQuery);
    const int outcome = waitForOutcome(spy);
    // tinyproxy's output so far is kept so it can be shown if the request fails.
    QByteArray said = viaTinyproxy ? m_proxy->output() : QByteArray();
    QVERIFY2(outcome == Inet::icResponseCompleted,
             qPrintable(inet.ResponseInfo() + QLatin1Char('\n') + QString::fromLocal8Bit(said)));
    QCOMPARE(readBody(inet), QStringLiteral("proxied"));

    QCOMPARE(server.requests().size(), 1);
    // tinyproxy forwards only the path and query to the server. When the recording server acts as
    // the proxy, it gets the absolute URI with the unreachable origin.
    const QByteArray expected = viaTinyproxy
                                    ? pathAndQuery.toLatin1()
                                    : QByteArray("http://") + origin.toLatin1() + pathAndQuery.toLatin1();
    QCOMPARE(server.requests().first().target, expected);
    if (https && viaTinyproxy) {
        // the server is on loopback too: only tinyproxy's log shows the tunnel was used
        const QByteArray tunnel = "CONNECT " + origin.toLatin1() + " ";
        // Keeps appending fresh tinyproxy output until the CONNECT line for the origin appears or
        // the wait runs out.
        QTRY_VERIFY2((said += m_proxy->output()).contains(tunnel), said.constData());
    }
}

void TestInet::systemProxyFromEnvironment_data()
{
    QTest::addColumn<bool>("loopback");
    QTest::newRow("default access takes http_proxy") << false;
    QTest::newRow("a loopback address is never proxied") << true;
}

void TestInet::systemProxyFromEnvironment()
{
    QFETCH(bool, loopback);
    HttpTestServer proxy;
    QVERIFY(proxy.listen());
    proxy.setDefaultReply({200, "via proxy"});
    HttpTestServer origin;
    QVERIFY(origin.listen());
    origin.setDefaultReply({200, "direct"});
    // http_proxy names a second recording server. cleanup resets the variable after the test.
    qputenv("http_proxy", "http://" + proxy.hostPort().toLatin1());

    // Only the proxy could reach a host under .invalid.
    const QString host = loopback ? origin.hostPort() : QStringLiteral("velkor.invalid");
    Inet inet;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(host + QStringLiteral("/velkor/x.asp?Id=1"));
    QVERIFY2(waitForOutcome(spy) == Inet::icResponseCompleted, qPrintable(inet.ResponseInfo()));
    QCOMPARE(readBody(inet), loopback ? QStringLiteral("direct") : QStringLiteral("via proxy"));
    // The proxy receives the absolute URI, with the host as written in the address.
    if (!loopback)
        QCOMPARE(proxy.requests().value(0).target, QByteArray("http://velkor.invalid/velkor/x.asp?Id=1"));
}

void TestInet::unusableProxyFailsLater_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("info");

    const QString badPort = QStringLiteral("Invalid proxy port");
    const QString badServer = QStringLiteral("Invalid proxy server");
    // An unusable proxy setting does not throw from Execute. The request is accepted, then ends in
    // a single error whose info names the part at fault.
    QTest::newRow("non-numeric port") << QStringLiteral("HTTP=127.0.0.1:abc") << badPort;
    QTest::newRow("empty port") << QStringLiteral("HTTP=127.0.0.1:") << badPort;
    QTest::newRow("no port") << QStringLiteral("HTTP=proxy.example") << badPort;
    QTest::newRow("port out of range") << QStringLiteral("HTTP=127.0.0.1:70000") << badPort;
    QTest::newRow("empty host") << QStringLiteral("HTTP=:8080") << badServer;
    // Empty proxy text counts as a bad server, not a bad port.
    QTest::newRow("nothing given") << QString() << badServer;
}

void TestInet::unusableProxyFailsLater()
{
    QFETCH(QString, proxy);
    QFETCH(QString, info);

    Inet inet;
    inet.AccessType = Inet::icNamedProxy;
    inet.Proxy = proxy;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(QStringLiteral("127.0.0.1:9/x"));
    QCOMPARE(spy.count(), 0);
    QVERIFY(inet.StillExecuting());

    QCOMPARE(waitForOutcome(spy), int(Inet::icError));
    // The error is the only state recorded; no connecting state comes before it.
    QCOMPARE(statesOf(spy), QList<int>{Inet::icError});
    QCOMPARE(inet.ResponseInfo(), info);
    QVERIFY(!inet.StillExecuting());
}

void TestInet::https_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<int>("state");

    QTest::newRow("test CA trusted through BRONDEL_CA_FILE") << true << int(Inet::icResponseCompleted);
    // Without trustTestCa the server's certificate chains to an unknown CA. The handshake fails
    // and no request reaches the server.
    QTest::newRow("unknown CA rejected") << false << int(Inet::icError);
}

void TestInet::https()
{
    QFETCH(bool, trusted);
    QFETCH(int, state);

    if (trusted)
        trustTestCa();
    HttpTestServer server;
    QVERIFY(server.listenTls(m_cert, m_key));
    server.setDefaultReply({200, "secure"});

    Inet inet;
    // HTTPS is set on the instance; the address itself carries no scheme.
    inet.Protocol = Inet::icHTTPS;
    QSignalSpy spy(&inet, &Inet::StateChanged);
    inet.Execute(server.hostPort() + QStringLiteral("/rhwc/scu"));
    QCOMPARE(waitForOutcome(spy), state);
    if (trusted) {
        QCOMPARE(readBody(inet), QStringLiteral("secure"));
        QCOMPARE(server.requests().size(), 1);
    } else {
        QCOMPARE(inet.ResponseCode(), int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY(server.requests().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestInet)
#include "tst_inet.moc"
