// The usage meter of velkor-sim: form login, session cookie, pages from a
// directory, HTTPS against a test CA.

#include "RawHttp.h"
#include "SimProcess.h"
#include "TestCa.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace brondel::test;

namespace {

// The login body the simulator accepts with no credential options given, as the "defaults" row of
// login_data shows. Its 47 bytes become the Content-Length that loginRequest sends.
const QByteArray kRightLogin = "USERID=tester&PASSWORD=letmein&reqURI=/rhwc/smu";
const QByteArray kForm = "application/x-www-form-urlencoded";
// The text in front of the current month's figure on smu.html. defaultPages reads the number that
// follows it, and neither login page may contain it.
const QByteArray kUnratedMarker = "<strong>Current Month&#39;s Unrated Usage<sup>+</sup>: </strong>";
// The header cell after which boldRows starts looking for table rows. A page without it yields no
// rows at all.
const QByteArray kTableMarker = "<strong>MB</strong>";

// Takes the length from the array type instead of stopping at the first NUL. N - 1 drops only the
// literal's terminator, so bytes("a\0b") gives three bytes where QByteArray(const char*) would
// give one.
template <std::size_t N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1); // keeps embedded NULs
}

// USAGE_PAGES_SOURCE_DIR is a compile-time path to the built-in pages. A page that cannot be
// opened reads as empty, which defaultPages rejects and every body comparison then fails on.
QByteArray sourcePage(const QString& name)
{
    QFile f(QDir(QStringLiteral(USAGE_PAGES_SOURCE_DIR)).filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte was written. Empty content writes zero bytes and
// still counts as success, which the "empty" row of pagesDirectory needs.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Keeps the default configuration but replaces its CA list, so only the given certificates act as
// roots. With the test CA this lets the handshake verify the certificate made from certArgs().
QSslConfiguration trusting(const QList<QSslCertificate>& cas)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setCaCertificates(cas);
    return c;
}

// When the handshake fails, answer stays default-constructed: empty, with closedByServer false.
// errors is filled either way, so tlsTrust can see why the handshake was refused.
struct TlsResult {
    bool encrypted = false;
    QList<QSslError> errors;
    Answer answer;
};

// The handshake errors are read after waitForEncrypted whether it succeeded or not. The request is
// written only over an encrypted link, and the answer is then read until the server closes.
TlsResult tlsExchange(quint16 port, const QByteArray& request, const QSslConfiguration& config)
{
    TlsResult r;
    QSslSocket s;
    s.setSslConfiguration(config);
    s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    r.encrypted = s.waitForEncrypted(kRawWaitMs);
    r.errors = s.sslHandshakeErrors();
    if (r.encrypted) {
        s.write(request);
        r.answer = readToClose(s);
    }
    return r;
}

// Connection: close lets the server end the exchange, so readToClose returns as soon as the answer
// is complete. A null contentType leaves the header out, but an empty non-null one would still
// send "Content-Type: " with nothing after it.
QByteArray loginRequest(const SimProcess& sim, const QByteArray& body, const QByteArray& contentType = kForm)
{
    QByteArray r = "POST /rhwc/smu HTTP/1.1\r\nHost: " + sim.usageHostPort().toLatin1() + "\r\n";
    if (!contentType.isNull())
        r += "Content-Type: " + contentType + "\r\n";
    return r + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// An empty cookie leaves the Cookie header out, which is how the "without cookie" rows of
// sessionGuardsPages are sent.
QByteArray getRequest(const SimProcess& sim, const QByteArray& path, const QByteArray& cookie = {})
{
    QByteArray r = "GET " + path + " HTTP/1.1\r\nHost: " + sim.usageHostPort().toLatin1() + "\r\n";
    if (!cookie.isEmpty())
        r += "Cookie: " + cookie + "\r\n";
    return r + "Connection: close\r\n\r\n";
}

// "NAME=VALUE" of a Set-Cookie header.
QByteArray cookieOf(const Answer& a)
{
    // Keeps the text before the first ';', so "RHWCSESSIONID=<hex>; Path=/; Secure; HttpOnly"
    // gives "RHWCSESSIONID=<hex>". Without a Set-Cookie header the result is empty, which callers
    // of login() test with isEmpty.
    return a.header("Set-Cookie").split(';').value(0).trimmed();
}

// Hands the body of /_sim/requests to SimProcess::parseRecords. The requests go to *requests,
// which must not be null, and the ports parseRecords fills in are returned.
QList<quint16> recordedPorts(const SimProcess& sim, QList<QByteArray>* requests)
{
    QList<quint16> ports;
    *requests = SimProcess::parseRecords(SimProcess::bodyOf(sim.get("/_sim/requests")), &ports);
    return ports;
}

// The texts of the first and second bold cells of one table row.
struct Row {
    QByteArray label;
    QByteArray amount;
};

// The rows a reader finds by plain substring search: every "<tr>...</tr>"
// after the "<strong>MB</strong>" header that holds two bold cells.
QList<Row> boldRows(const QByteArray& page)
{
    QList<Row> rows;
    const qsizetype m = page.indexOf(kTableMarker);
    if (m < 0)
        return rows;
    // Each search resumes just past the previous "<tr>" rather than past its "</tr>", so every
    // "<tr>" after the marker is tried as the start of a row.
    for (qsizetype r = page.indexOf("<tr>", m + kTableMarker.size()); r >= 0; r = page.indexOf("<tr>", r + 4)) {
        const qsizetype e = page.indexOf("</tr>", r);
        // A "<tr>" with no closing tag ends the scan, which is why the truncated "damaged" page
        // gives no further rows.
        if (e < 0)
            break;
        // The + 5 takes in the closing "</tr>" itself.
        const QByteArray row = page.mid(r, e - r + 5);
        const qsizetype a = row.indexOf("<strong>"), b = row.indexOf("</strong>");
        // Both searches start 9 bytes past the first "</strong>", so the second cell is never the
        // first one found again.
        const qsizetype c = row.indexOf("<strong>", b + 9), d = row.indexOf("</strong>", b + 9);
        // Rows with fewer than two bold cells fail this test and are skipped; so does a row with
        // no "</strong>", where b is -1.
        if (a >= 0 && b > a && c >= 0 && d > c)
            rows.append({row.mid(a + 8, b - a - 8), row.mid(c + 8, d - c - 8)});
    }
    return rows;
}

} // namespace

class TestUsageMeter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void defaultPages();
    void login_data();
    void login();
    void sessionGuardsPages_data();
    void sessionGuardsPages();
    void browserSession();
    void tlsTrust_data();
    void tlsTrust();
    void generatedCertificate();
    void pagesDirectory_data();
    void pagesDirectory();
    void runtimeConfiguration();
    void badOptions_data();
    void badOptions();

private:
    // The usage listener needs a certificate and key to start ("port without certificate" is
    // refused). This pair is signed by the CA that m_trusting accepts.
    QStringList certArgs() const { return {"--usage-cert", m_ca.certFile, "--usage-key", m_ca.keyFile}; }
    // Logs in over TLS with m_trusting and returns the "NAME=VALUE" session cookie, or an empty
    // array when the login is refused.
    QByteArray login(const SimProcess& sim, const QByteArray& body = kRightLogin);

    // The temporary directories are declared before the TestCas, so they exist while initTestCase
    // fills the CAs from their paths.
    QTemporaryDir m_caDir;
    QTemporaryDir m_otherCaDir;
    TestCa m_ca;
    // A second, independent CA: its CA file makes a client that trusts the wrong root, and its
    // certificate is refused by configure at run time.
    TestCa m_otherCa;
    // Trusts only the test CA. It is built once in initTestCase and used by every TLS exchange
    // that is expected to succeed.
    QSslConfiguration m_trusting;
};

void TestUsageMeter::initTestCase()
{
    // Every usage meter test runs over TLS, so a Qt without SSL support stops the whole run here.
    QVERIFY(QSslSocket::supportsSsl());
    m_ca = makeTestCa(m_caDir.path());
    QVERIFY(m_ca.ok);
    m_otherCa = makeTestCa(m_otherCaDir.path());
    QVERIFY(m_otherCa.ok);
    // fromPath can return several certificates, and all of them become trusted roots.
    m_trusting = trusting(QSslCertificate::fromPath(m_ca.caFile));
}

QByteArray TestUsageMeter::login(const SimProcess& sim, const QByteArray& body)
{
    return cookieOf(tlsExchange(sim.usagePort(), loginRequest(sim, body), m_trusting).answer);
}

// The built-in pages are what the program's tests read by default: they have
// to carry the markers and rows that it looks for, and agree with each other.
void TestUsageMeter::defaultPages()
{
    const QByteArray smu = sourcePage(QStringLiteral("smu.html"));
    const QByteArray sdu = sourcePage(QStringLiteral("sdu.html"));
    const QByteArray scu = sourcePage(QStringLiteral("scu.html"));
    const QByteArray login = sourcePage(QStringLiteral("login.html"));
    const QByteArray wrong = sourcePage(QStringLiteral("wrong-password.html"));
    for (const QByteArray* page : {&smu, &sdu, &scu, &login, &wrong}) {
        QVERIFY(!page->isEmpty());
        QVERIFY(page->size() < 32767); // a reader with 16-bit positions gets through them
    }

    // The number between the marker and the next </font>, less line breaks and "MB".
    const qsizetype p = smu.indexOf(kUnratedMarker);
    // If the marker is missing, the check stops here before a search from a negative offset can
    // give a meaningless q.
    QVERIFY(p >= 0);
    const qsizetype q = smu.indexOf("</font>", p + kUnratedMarker.size());
    QVERIFY(q > p);
    // The length excludes the marker, so only the text between the marker and "</font>" remains.
    QByteArray number = smu.mid(p + kUnratedMarker.size(), q - p - kUnratedMarker.size());
    number.replace("\r", "").replace("\n", "").replace("MB", "");
    bool ok = false;
    const double unrated = number.trimmed().toDouble(&ok);
    QVERIFY2(ok, number.constData());

    // Days: newest first, about a month of them, then the total.
    const QList<Row> days = boldRows(sdu);
    // Thirty day rows followed by one Total row.
    QCOMPARE(days.size(), 31);
    QCOMPARE(days.last().label, QByteArray("Total"));
    double sum = 0;
    for (int i = 0; i < 30; ++i) {
        // Labels count down from "30/11" at i = 0 to "01/11" at i = 29, with the day padded with
        // zeros to two digits.
        QCOMPARE(days[i].label, QStringLiteral("%1/11").arg(30 - i, 2, 10, QLatin1Char('0')).toLatin1());
        const double mb = days[i].amount.toDouble(&ok);
        QVERIFY2(ok && mb >= 0, days[i].amount.constData());
        sum += mb;
    }
    const double total = days.last().amount.toDouble(&ok);
    QVERIFY(ok);
    // The 0.01 tolerance covers rounding in the per-day amounts. Both numbers are printed when the
    // check fails.
    QVERIFY2(qAbs(total - sum) < 0.01, qPrintable(QStringLiteral("total %1, days %2").arg(total).arg(sum)));
    // QCOMPARE on doubles uses fuzzy comparison, so the Total row and the unrated figure only need
    // to agree to that precision.
    QCOMPARE(total, unrated);

    // Months: newest first, the current one equal to the unrated usage.
    const QList<Row> months = boldRows(scu);
    QVERIFY(months.size() >= 3);
    // The first row is the current month, so it must carry the same figure as smu.html.
    QCOMPARE(months.first().amount.toDouble(), unrated);
    for (const Row& m : months) {
        // Each label is a three-letter month name and a four-digit year, such as "Jan 2003".
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} \\d{4}$")).match(QString::fromLatin1(m.label)).hasMatch(),
                 m.label.constData());
        // Only whether the amount parses is checked here; its value is not.
        m.amount.toDouble(&ok);
        QVERIFY(ok);
    }

    // The login forms carry none of the markers and post the right fields.
    for (const QByteArray* page : {&login, &wrong}) {
        QVERIFY(!page->contains(kUnratedMarker));
        QVERIFY(!page->contains(kTableMarker));
        QVERIFY(page->contains("action=\"/rhwc/smu\""));
        QVERIFY(page->contains("name=\"USERID\""));
        QVERIFY(page->contains("name=\"PASSWORD\""));
        QVERIFY(page->contains("name=\"reqURI\" value=\"/rhwc/smu\""));
    }
    // The two forms must differ, or a refused login could not be told apart from a request that
    // simply has no session.
    QVERIFY(login != wrong);
}

void TestUsageMeter::login_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType"); // null: no Content-Type header
    QTest::addColumn<bool>("accepted");

    // Both credentials hold characters that have a meaning in form encoding: a blank, '@', '&',
    // '=', '+' and '%'.
    const QStringList odd{"--usage-user", "jo bloggs@isp.example", "--usage-password", "a&b=c+d%e f"};
    QTest::newRow("defaults") << QStringList() << kRightLogin << kForm << true;
    QTest::newRow("wrong password") << QStringList() << QByteArray("USERID=tester&PASSWORD=letmeout&reqURI=/rhwc/smu")
                                    << kForm << false;
    QTest::newRow("wrong user") << QStringList() << QByteArray("USERID=Tester&PASSWORD=letmein&reqURI=/rhwc/smu")
                                << kForm << false;
    QTest::newRow("empty fields") << QStringList() << QByteArray("USERID=&PASSWORD=&reqURI=/rhwc/smu") << kForm
                                  << false;
    // The order of the fields does not matter.
    QTest::newRow("fields in another order")
        << QStringList() << QByteArray("reqURI=/rhwc/smu&PASSWORD=letmein&USERID=tester") << kForm << true;
    QTest::newRow("form with charset") << QStringList() << kRightLogin
                                       << QByteArray("application/x-www-form-urlencoded; charset=UTF-8") << true;
    // A body that is not declared as a form is refused even when its fields are right.
    QTest::newRow("not declared a form") << QStringList() << kRightLogin << QByteArray("text/plain") << false;
    QTest::newRow("no content type") << QStringList() << kRightLogin << QByteArray() << false;
    QTest::newRow("field names are exact")
        << QStringList() << QByteArray("userid=tester&password=letmein&reqURI=/rhwc/smu") << kForm << false;
    // With a repeated field, the first value counts; the later "other" is ignored.
    QTest::newRow("first of a repeated field")
        << QStringList() << QByteArray("USERID=tester&PASSWORD=letmein&PASSWORD=other&reqURI=/rhwc/smu") << kForm
        << true;

    // "&", "=", "+", "%" and a blank in the credentials: form-encoded they
    // come through; sent as typed they do not.
    QTest::newRow("odd characters encoded")
        << odd << QByteArray("USERID=jo+bloggs%40isp.example&PASSWORD=a%26b%3Dc%2Bd%25e+f&reqURI=/rhwc/smu") << kForm
        << true;
    // "%20" decodes to a blank just as '+' does, and lowercase hex escapes such as "%3d" are
    // accepted.
    QTest::newRow("odd characters, %20 for the blank")
        << odd << QByteArray("USERID=jo%20bloggs@isp.example&PASSWORD=a%26b%3dc%2bd%25e%20f&reqURI=/rhwc/smu")
        << kForm << true;
    // Sent unencoded, the '&' and '=' in the password split it into extra fields, so the
    // credentials never match.
    QTest::newRow("odd characters as typed")
        << odd << QByteArray("USERID=jo bloggs@isp.example&PASSWORD=a&b=c+d%e f&reqURI=/rhwc/smu") << kForm << false;
    // In a form body '+' decodes to a blank, so "c+d" arrives as "c d" and does not match the
    // configured password.
    QTest::newRow("plus is a blank") << QStringList{"--usage-password", "c+d"}
                                     << QByteArray("USERID=tester&PASSWORD=c+d&reqURI=/rhwc/smu") << kForm << false;
}

void TestUsageMeter::login()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, accepted);

    SimProcess sim;
    QVERIFY(sim.start(certArgs() + args));
    const QByteArray request = loginRequest(sim, body, contentType);
    const TlsResult r = tlsExchange(sim.usagePort(), request, m_trusting);
    QVERIFY(r.encrypted);
    // The server has to close the connection itself, because readToClose otherwise stops only
    // after kRawWaitMs of silence.
    QVERIFY(r.answer.closedByServer);
    QCOMPARE(r.answer.status(), 200);
    // The declared Content-Length must match the bytes that actually arrived.
    QCOMPARE(r.answer.header("Content-Length").toLongLong(), r.answer.body.size());
    if (accepted) {
        QCOMPARE(r.answer.body, sourcePage(QStringLiteral("smu.html")));
        const QString setCookie = QString::fromLatin1(r.answer.header("Set-Cookie"));
        // The session ID is 32 uppercase hex digits, and the cookie has exactly these attributes
        // in this order.
        QVERIFY2(QRegularExpression(QStringLiteral("^RHWCSESSIONID=[0-9A-F]{32}; Path=/; Secure; HttpOnly$"))
                     .match(setCookie)
                     .hasMatch(),
                 qPrintable(setCookie));
    } else {
        QCOMPARE(r.answer.body, sourcePage(QStringLiteral("wrong-password.html")));
        // A refused login gets the wrong-password page and no cookie at all.
        QVERIFY(r.answer.header("Set-Cookie").isNull());
    }

    // Recorded byte for byte, under the usage meter's port.
    QList<QByteArray> requests;
    QCOMPARE(recordedPorts(sim, &requests), QList<quint16>{sim.usagePort()});
    QCOMPARE(requests, QList<QByteArray>{request});
}

void TestUsageMeter::sessionGuardsPages_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("cookie"); // %SESSION%: the cookie from a login, %VALUE%: its value
    QTest::addColumn<QString>("page");

    // Has the right name and shape but was never issued, so it must be treated like no cookie.
    const QByteArray forged = "RHWCSESSIONID=0123456789ABCDEF0123456789ABCDEF";
    QTest::newRow("days without cookie") << QByteArray("/rhwc/sdu") << QByteArray() << "login.html";
    QTest::newRow("days, forged cookie") << QByteArray("/rhwc/sdu") << forged << "login.html";
    QTest::newRow("days with session") << QByteArray("/rhwc/sdu") << QByteArray("%SESSION%") << "sdu.html";
    QTest::newRow("months without cookie") << QByteArray("/rhwc/scu") << QByteArray() << "login.html";
    // The session cookie is found among other cookies in the same header.
    QTest::newRow("months with session among others")
        << QByteArray("/rhwc/scu") << QByteArray("lang=en; %SESSION%; theme=blue") << "scu.html";
    // The cookie name is matched case-sensitively, so the right value under a lowercase name does
    // not count.
    QTest::newRow("months, cookie name in other case")
        << QByteArray("/rhwc/scu") << QByteArray("rhwcsessionid=%VALUE%") << "login.html";
    // A query string does not change which page is served.
    QTest::newRow("months with query") << QByteArray("/rhwc/scu?period=6") << QByteArray("%SESSION%") << "scu.html";
    QTest::newRow("usage page again") << QByteArray("/rhwc/smu") << QByteArray("%SESSION%") << "smu.html";
    QTest::newRow("usage page without cookie") << QByteArray("/rhwc/smu") << QByteArray() << "login.html";
}

void TestUsageMeter::sessionGuardsPages()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, cookie);
    QFETCH(QString, page);

    SimProcess sim;
    // "--sites 0" starts the simulator with no upload sites.
    QVERIFY(sim.start(certArgs() + QStringList{"--sites", "0"}));
    // A real session exists in every row, so a forged or missing cookie is tested while a valid
    // one is live.
    const QByteArray session = login(sim);
    QVERIFY(session.startsWith("RHWCSESSIONID="));
    // %VALUE% becomes the part after '=', the bare session ID.
    cookie.replace("%SESSION%", session).replace("%VALUE%", session.mid(session.indexOf('=') + 1));

    const TlsResult r = tlsExchange(sim.usagePort(), getRequest(sim, path, cookie), m_trusting);
    QVERIFY(r.encrypted);
    QCOMPARE(r.answer.status(), 200);
    QCOMPARE(r.answer.body, sourcePage(page));
    // Page requests never set a cookie; only a login does.
    QVERIFY(r.answer.header("Set-Cookie").isNull());
}

// The whole sequence through Qt's own HTTP client, as the program makes it:
// its cookie jar has to accept the session cookie and send it back.
void TestUsageMeter::browserSession()
{
    SimProcess sim;
    QVERIFY(sim.start(certArgs() + QStringList{"--sites", "0"}));
    // The manager's default cookie jar stores the Set-Cookie from the login and sends it back on
    // later requests to the same host.
    QNetworkAccessManager nam;
    // A null body makes a GET; any other body is POSTed as a form.
    const auto fetch = [&](const QByteArray& path, const QByteArray& body) {
        QNetworkRequest request(QUrl(QStringLiteral("https://%1%2").arg(sim.usageHostPort(), QString::fromLatin1(path))));
        request.setSslConfiguration(m_trusting);
        request.setTransferTimeout(kRawWaitMs);
        QNetworkReply* reply = nullptr;
        if (body.isNull()) {
            reply = nam.get(request);
        } else {
            request.setHeader(QNetworkRequest::ContentTypeHeader, kForm);
            reply = nam.post(request, body);
        }
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The spy is attached only after the request starts, so the wait is skipped when the reply
        // has already finished; waiting for a signal that has already fired would run into the
        // timeout.
        if (!reply->isFinished())
            finished.wait(kRawWaitMs);
        // deleteLater only deletes once the event loop runs, so the reply can still be read on the
        // next line.
        reply->deleteLater();
        // On failure the error text is returned instead, so QCOMPARE prints it next to the
        // expected page.
        return reply->error() == QNetworkReply::NoError ? reply->readAll() : reply->errorString().toUtf8();
    };

    QCOMPARE(fetch("/rhwc/sdu", QByteArray()), sourcePage(QStringLiteral("login.html")));
    QCOMPARE(fetch("/rhwc/smu", kRightLogin), sourcePage(QStringLiteral("smu.html")));
    QCOMPARE(fetch("/rhwc/sdu", QByteArray()), sourcePage(QStringLiteral("sdu.html")));
    QCOMPARE(fetch("/rhwc/scu", QByteArray()), sourcePage(QStringLiteral("scu.html")));

    // The four fetches above, in order: page without session, login, days, months.
    const QList<QByteArray> requests = sim.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(parseAnswer(requests[1], false).body, kRightLogin);
    QCOMPARE(parseAnswer(requests[1], false).header("Content-Type"), kForm);
    const QByteArray session = parseAnswer(requests[2], false).header("Cookie");
    // 14 bytes for "RHWCSESSIONID=" plus 32 hex digits make 46.
    QVERIFY2(session.startsWith("RHWCSESSIONID=") && session.size() == 14 + 32, session.constData());
    // The first page request went out before any login, so it carries no cookie.
    QVERIFY(parseAnswer(requests[0], false).header("Cookie").isNull());
    QCOMPARE(parseAnswer(requests[3], false).header("Cookie"), session);

    // Every login is a new session.
    nam.setCookieJar(new QNetworkCookieJar(&nam));
    QCOMPARE(fetch("/rhwc/smu", kRightLogin), sourcePage(QStringLiteral("smu.html")));
    QCOMPARE(fetch("/rhwc/scu", QByteArray()), sourcePage(QStringLiteral("scu.html")));
    // The last recorded request is the months page fetched with the new login's cookie.
    const QByteArray second = parseAnswer(sim.requests().last(), false).header("Cookie");
    QVERIFY(second.startsWith("RHWCSESSIONID="));
    QVERIFY(second != session);
}

void TestUsageMeter::tlsTrust_data()
{
    QTest::addColumn<QString>("trust"); // "test CA", "other CA" or "system"
    QTest::addColumn<bool>("encrypted");

    QTest::newRow("the test CA") << "test CA" << true;
    QTest::newRow("another CA") << "other CA" << false;
    QTest::newRow("system roots only") << "system" << false;
}

void TestUsageMeter::tlsTrust()
{
    QFETCH(QString, trust);
    QFETCH(bool, encrypted);

    SimProcess sim;
    QVERIFY(sim.start(certArgs() + QStringList{"--sites", "0"}));
    // The "system" row keeps the default configuration, whose roots do not include the test CA.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (trust == u"test CA")
        config = m_trusting;
    else if (trust == u"other CA")
        config = trusting(QSslCertificate::fromPath(m_otherCa.caFile));

    const TlsResult r = tlsExchange(sim.usagePort(), loginRequest(sim, kRightLogin), config);
    QCOMPARE(r.encrypted, encrypted);
    if (!encrypted) {
        bool unknownIssuer = false;
        for (const QSslError& e : r.errors)
            unknownIssuer = unknownIssuer || e.error() == QSslError::UnableToGetLocalIssuerCertificate;
        QVERIFY2(unknownIssuer, qPrintable(QStringLiteral("%1 errors").arg(r.errors.size())));
        // Nothing is recorded, because no request ever reaches the server without a completed
        // handshake.
        QVERIFY(sim.requests().isEmpty());
    }
    // A refused handshake leaves the listener serving.
    QVERIFY(login(sim).startsWith("RHWCSESSIONID="));

    // Plain HTTP on the TLS port gets no page.
    const Answer plain = exchange(sim.usageHostPort(), getRequest(sim, "/rhwc/smu"));
    QVERIFY(!plain.raw.startsWith("HTTP/"));
}

// --usage-meter-dir makes a CA once and keeps it, so that a CA file handed to
// the program stays good across restarts.
void TestUsageMeter::generatedCertificate()
{
    QTemporaryDir parent;
    // The "meter" subdirectory does not exist yet; the simulator is expected to create it.
    const QString dir = parent.filePath(QStringLiteral("meter"));

    SimProcess sim;
    QVERIFY(sim.start({"--sites", "0", "--usage-meter-dir", dir}));
    QCOMPARE(sim.usageCaFile(), QDir(dir).filePath(QStringLiteral("ca.pem")));
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(sim.usageCaFile());
    QCOMPARE(ca.size(), 1);
    const QFile::Permissions keyMode = QFile::permissions(QDir(dir).filePath(QStringLiteral("server.key")));
    // Only the owner and user read and write bits may be set on the server key.
    QVERIFY(!(keyMode & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)));
    // The CA's private key is not kept on disk; only the CA certificate is.
    QVERIFY(!QFile::exists(QDir(dir).filePath(QStringLiteral("ca.key"))));

    const QByteArray request = loginRequest(sim, kRightLogin);
    QCOMPARE(tlsExchange(sim.usagePort(), request, trusting(ca)).answer.body, sourcePage(QStringLiteral("smu.html")));
    // The generated certificate is not signed by the test CA, so m_trusting refuses it.
    QVERIFY(!tlsExchange(sim.usagePort(), request, m_trusting).encrypted);
    QVERIFY(sim.stop());

    QVERIFY(sim.start({"--sites", "0", "--usage-meter-dir", dir}));
    // A restart with the same directory reuses the stored CA instead of making a new one.
    QCOMPARE(QSslCertificate::fromPath(sim.usageCaFile()), ca);
    QCOMPARE(tlsExchange(sim.usagePort(), loginRequest(sim, kRightLogin), trusting(ca)).answer.status(), 200);
}

void TestUsageMeter::pagesDirectory_data()
{
    QTest::addColumn<QString>("file");      // written to the pages directory
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("request");   // "days", "months", "login", "wrong login", "no session"
    QTest::addColumn<QString>("builtIn");   // expected built-in page; empty: content

    // One day row is 175 bytes: 8 for the opening tag, 72 and 86 for the two cell lines, and 9 for
    // the closing tag.
    QByteArray row = "  <tr>\r\n    <td><font face=\"Arial\" size=\"2\"><strong>01/11</strong></font></td>\r\n"
                     "    <td align=\"right\"><font face=\"Arial\" size=\"2\"><strong>12.34</strong></font></td>\r\n"
                     "  </tr>\r\n";
    const QByteArray top = "<html><body><table>\r\n  <tr><td><strong>Date</strong></td><td>"
                           "<strong>MB</strong></td></tr>\r\n";
    // 240 rows of 175 bytes make 42000 bytes, so the page grows past 32767 bytes.
    QTest::newRow("longer than 32767") << "sdu.html" << top + row.repeated(240) + "</table></body></html>\r\n"
                                       << "days" << QString();
    // 9000 rows of 175 bytes make 1575000 bytes, more than 1048576.
    QTest::newRow("over a megabyte") << "scu.html" << top + row.repeated(9000) + "</table></body></html>\r\n"
                                     << "months" << QString();
    // A truncated row holding a NUL and non-ASCII bytes, with no closing tags, must be served
    // unchanged.
    QTest::newRow("damaged") << "sdu.html"
                             << top + bytes("  <tr>\r\n    <td><strong>01/1\0\xff\xfe<tr") << "days"
                             << QString();
    // An empty file is still served: an empty body with Content-Length 0.
    QTest::newRow("empty") << "scu.html" << QByteArray() << "months" << QString();
    // A smu.html in the directory replaces the page shown after a successful login.
    QTest::newRow("unrated page") << "smu.html"
                                  << QByteArray("<font>" + kUnratedMarker + "\r\n   98.5 MB</font>") << "login"
                                  << QString();
    QTest::newRow("wrong password") << "wrong-password.html" << QByteArray("<html>Try again</html>")
                                    << "wrong login" << QString();
    QTest::newRow("login form") << "login.html" << QByteArray("<html>Log in</html>") << "no session" << QString();
    // Only scu.html is overridden, so a login still gets the built-in smu.html.
    QTest::newRow("file missing there") << "scu.html" << QByteArray("months") << "login" << "smu.html";
}

void TestUsageMeter::pagesDirectory()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, request);
    QFETCH(QString, builtIn);

    QTemporaryDir pages;
    QVERIFY(writeFile(pages.filePath(file), content));
    SimProcess sim;
    QVERIFY(sim.start(certArgs() + QStringList{"--sites", "0", "--usage-pages", pages.path()}));

    QByteArray raw;
    if (request == u"login")
        raw = loginRequest(sim, kRightLogin);
    else if (request == u"wrong login")
        raw = loginRequest(sim, "USERID=tester&PASSWORD=nope&reqURI=/rhwc/smu");
    else if (request == u"no session")
        raw = getRequest(sim, "/rhwc/sdu");
    else
        raw = getRequest(sim, request == u"days" ? "/rhwc/sdu" : "/rhwc/scu", login(sim));

    const TlsResult r = tlsExchange(sim.usagePort(), raw, m_trusting);
    QVERIFY(r.encrypted);
    QVERIFY(r.answer.closedByServer);
    QCOMPARE(r.answer.status(), 200);
    QCOMPARE(r.answer.header("Content-Length").toLongLong(), r.answer.body.size());
    const QByteArray expected = builtIn.isEmpty() ? content : sourcePage(builtIn);
    // Sizes are compared with QCOMPARE so the two lengths are shown. The contents are then checked
    // with QVERIFY, which does not print arrays that may be over a megabyte.
    QCOMPARE(r.answer.body.size(), expected.size());
    QVERIFY(r.answer.body == expected);
}

void TestUsageMeter::runtimeConfiguration()
{
    QTemporaryDir pages;
    // The file is written before the simulator starts, but it is only used once configure points
    // usage-pages at its directory.
    QVERIFY(writeFile(pages.filePath(QStringLiteral("sdu.html")), "<html>own days</html>"));
    SimProcess sim;
    QVERIFY(sim.start(certArgs() + QStringList{"--sites", "0"}));
    // Form-decoded, this is user "Jo Bloggs" and password "n&w+p w=".
    const QByteArray odd = "USERID=Jo+Bloggs&PASSWORD=n%26w%2Bp+w%3D&reqURI=/rhwc/smu";

    // The simulator still has its default credentials, so this login is refused.
    QVERIFY(login(sim, odd).isEmpty());
    // The configure body is itself percent-encoded; here %20 stands for the blank.
    QVERIFY(sim.configure("usage-user=Jo%20Bloggs&usage-password=n%26w%2Bp%20w%3D"));
    // After the change, the default credentials are refused.
    QVERIFY(login(sim).isEmpty());
    const QByteArray session = login(sim, odd);
    QVERIFY(!session.isEmpty());

    const auto days = [&] {
        return tlsExchange(sim.usagePort(), getRequest(sim, "/rhwc/sdu", session), m_trusting).answer.body;
    };
    QCOMPARE(days(), sourcePage(QStringLiteral("sdu.html")));
    // The path is percent-encoded, so characters in it do not split the name=value pairs.
    QVERIFY(sim.configure("usage-pages=" + QUrl::toPercentEncoding(pages.path())));
    QCOMPARE(days(), QByteArray("<html>own days</html>"));
    // A directory that is not there is refused and changes nothing.
    QVERIFY(!sim.configure("usage-pages=" + QUrl::toPercentEncoding(pages.filePath(QStringLiteral("gone")))));
    QCOMPARE(days(), QByteArray("<html>own days</html>"));
    // An empty value brings back the built-in pages.
    QVERIFY(sim.configure("usage-pages="));
    QCOMPARE(days(), sourcePage(QStringLiteral("sdu.html")));

    // The listener's certificate is fixed at start.
    QVERIFY(!sim.configure("usage-cert=" + QUrl::toPercentEncoding(m_otherCa.certFile)));
}

void TestUsageMeter::badOptions_data()
{
    QTest::addColumn<QStringList>("args");

    // An incomplete or unusable certificate setup, or a missing pages directory, makes start()
    // fail.
    QTest::newRow("certificate without key") << QStringList{"--usage-cert", m_ca.certFile};
    QTest::newRow("key without certificate") << QStringList{"--usage-key", m_ca.keyFile};
    QTest::newRow("certificate missing") << QStringList{"--usage-cert", m_ca.dir + "/none.pem", "--usage-key",
                                                         m_ca.keyFile};
    // The certificate file is given as the key, so there is no usable private key.
    QTest::newRow("key is no key") << QStringList{"--usage-cert", m_ca.certFile, "--usage-key", m_ca.certFile};
    QTest::newRow("pages directory missing")
        << certArgs() + QStringList{"--usage-pages", m_ca.dir + "/no-such-dir"};
    // A usage port cannot be used without a certificate.
    QTest::newRow("port without certificate") << QStringList{"--usage-port", "8443"};
}

void TestUsageMeter::badOptions()
{
    QFETCH(QStringList, args);
    SimProcess sim;
    QVERIFY(!sim.start(args));
}

QTEST_GUILESS_MAIN(TestUsageMeter)
#include "tst_usagemeter.moc"
