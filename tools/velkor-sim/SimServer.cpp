/*
 * Implements the simulator's network side. SimServer opens a main listener, a set number of site
 * listeners on system-chosen ports and, if asked, a TLS usage-meter listener. Each accepted socket
 * becomes a Connection that owns it, buffers its bytes, splits them into heads and bodies with
 * parseHead and records each request on the server. The Connection then answers it locally, relays
 * it to another host as a proxy, or passes it to the usage meter. Answers are HTTP/1.0 with
 * Connection: close, so a socket normally closes after one reply unless holdOpen keeps a finished
 * download reading. Options live on the server and every connection reads them afresh, so a
 * /_sim/config change applies from the next request on.
 */
#include "SimServer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPair>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>
#include <functional>
#include <utility>

namespace brondel::sim {

namespace {

// If this many bytes are buffered and no blank line has been found yet, the head is rejected with
// 400.
constexpr qsizetype kMaxHead = 64 * 1024;
// The largest slice of page body handed to one write call.
constexpr qint64 kWriteChunk = 64 * 1024;
// feedBody stops queueing once this many bytes wait in the socket, and bytesWritten resumes it as
// they drain.
constexpr qint64 kWriteHighWater = 256 * 1024;

// isOwnAddress uses this to decide whether any local interface address counts as the listen
// address.
bool isWildcard(const QHostAddress& a)
{
    return a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6 || a == QHostAddress::Any;
}

// Any status not listed gets the generic phrase, so a configured post status of 302 yields
// "HTTP/1.0 302 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Splits "host:port", "[v6]:port" or "host"; the port defaults to 80.
bool splitAuthority(const QByteArray& authority, QString* host, quint16* port)
{
    // "[::1]:8080" gives host "::1" and port 8080; "name:81" splits at the last colon; "name" and
    // "name:" both keep port 80.
    QByteArray h = authority;
    QByteArray p;
    if (h.startsWith('[')) {
        const qsizetype close = h.indexOf(']');
        if (close < 0)
            return false;
        p = h.mid(close + 1);
        h = h.mid(1, close - 1);
        // After the closing bracket only ":port" or nothing may follow, so "[::1]x" is refused.
        if (!p.isEmpty() && !p.startsWith(':'))
            return false;
        p = p.mid(1);
    } else if (const qsizetype colon = h.lastIndexOf(':'); colon >= 0) {
        p = h.mid(colon + 1);
        h = h.left(colon);
    }
    if (h.isEmpty())
        return false;
    *port = 80;
    if (!p.isEmpty()) {
        bool ok = false;
        const uint n = p.toUInt(&ok);
        // Non-numeric ports, 0 and values above 65535 are refused.
        if (!ok || n == 0 || n > 65535)
            return false;
        *port = quint16(n);
    }
    *host = QString::fromLatin1(h);
    return true;
}

// Filled by parseHead. contentLength stays 0 when the header is absent, and host and port are set
// only for CONNECT and absolute targets.
struct Request {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 contentLength = 0;
    // From the target: absolute form gives host and port as well.
    bool absolute = false;
    QString host;
    quint16 port = 80;
    QByteArray pathAndQuery; // origin form, "/" at least
    QByteArray path;
    QByteArray query;
};

// Parses the request head (without the blank line). Returns an error text or "".
QString parseHead(const QByteArray& head, Request* r)
{
    // Splitting on LF and dropping a trailing CR accepts both CRLF and bare-LF heads, matching the
    // two separators process() looks for.
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    // The request line must have exactly three space-separated fields, so a doubled space gives
    // four parts and a 400.
    const QList<QByteArray> parts = lines.value(0).split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return QStringLiteral("malformed request line");
    r->method = parts[0];
    r->target = parts[1];
    r->version = parts[2];
    bool haveLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        if (l.isEmpty())
            continue;
        const qsizetype colon = l.indexOf(':');
        // A header line with no colon, or one that starts with a colon, fails the whole request.
        if (colon <= 0)
            return QStringLiteral("malformed header line");
        const QByteArray name = l.left(colon).trimmed();
        const QByteArray value = l.mid(colon + 1).trimmed();
        r->headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            // A second Content-Length is refused even when it repeats the same value, as are
            // negative and non-numeric ones.
            if (!ok || n < 0 || haveLength)
                return QStringLiteral("bad Content-Length");
            r->contentLength = n;
            haveLength = true;
        }
    }

    // A CONNECT target is a bare authority such as "host:443"; the path fields stay empty.
    if (r->method == "CONNECT") {
        if (!splitAuthority(r->target, &r->host, &r->port))
            return QStringLiteral("bad CONNECT target");
        return {};
    }
    QByteArray rest = r->target;
    if (rest.size() > 7 && rest.left(7).compare("http://", Qt::CaseInsensitive) == 0) {
        rest = rest.mid(7);
        const qsizetype slash = rest.indexOf('/');
        const qsizetype question = rest.indexOf('?');
        qsizetype end = slash;
        if (end < 0 || (question >= 0 && question < end))
            end = question;
        const QByteArray authority = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? QByteArray("/") : rest.mid(end);
        if (rest.startsWith('?'))
            rest.prepend('/');
        if (!splitAuthority(authority, &r->host, &r->port))
            return QStringLiteral("bad host in absolute URI");
        r->absolute = true;
    } else if (!rest.startsWith('/')) {
        return QStringLiteral("unsupported request target");
    }
    r->pathAndQuery = rest;
    // The path ends at the first '?', and the query is everything after it without the '?'.
    const qsizetype q = rest.indexOf('?');
    r->path = q < 0 ? rest : rest.left(q);
    r->query = q < 0 ? QByteArray() : rest.mid(q + 1);
    return {};
}

// These describe only the client-to-proxy hop and are dropped from forwarded requests.
bool isHopByHop(const QByteArray& name)
{
    return name.compare("Connection", Qt::CaseInsensitive) == 0 ||
           name.compare("Proxy-Connection", Qt::CaseInsensitive) == 0 ||
           name.compare("Keep-Alive", Qt::CaseInsensitive) == 0;
}

// One accepted connection: reads requests, answers them, or relays bytes to
// an upstream host when it acts as a proxy.
class Connection : public QObject
{
public:
    Connection(SimServer* server, QTcpSocket* socket, quint16 listenerPort, bool usageMeter = false)
        : QObject(server), m_server(server), m_socket(socket), m_listenerPort(listenerPort),
          m_usageMeter(usageMeter)
    {
        // Reparenting makes the socket die with its Connection.
        m_socket->setParent(this);
        // A bounded buffer lets a paused reader push back on the sender.
        m_socket->setReadBufferSize(64 * 1024);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        // Connecting bytesWritten to feedBody lets a download continue as the socket drains below
        // the high-water mark.
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::feedBody);
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onClientGone);
        m_paceTimer.setTimerType(Qt::PreciseTimer);
        // Rate-limited downloads are polled every 5 ms, because a paced writer may have nothing
        // queued and so get no bytesWritten signal.
        m_paceTimer.setInterval(5);
        connect(&m_paceTimer, &QTimer::timeout, this, &Connection::feedBody);
        m_trickleTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_trickleTimer, &QTimer::timeout, this, &Connection::trickleByte);
        // Picks up any bytes that reached the socket before readyRead was connected.
        onReadyRead();
    }

private:
    // Reading parses requests; Paused holds off during an upload delay; Busy covers downloads and
    // trickled replies; Relay forwards raw bytes; Closing follows a queued reply. In Busy and
    // Closing, bytes still collect in m_buf, but process() parses them only after a return to
    // Reading.
    enum class Mode { Reading, Paused, Busy, Relay, Closing };

    SimOptions& opts() const { return m_server->options(); }

    void onReadyRead()
    {
        // Before the upstream connects, client bytes wait in m_buf, and the connected handler
        // flushes them.
        if (m_mode == Mode::Relay) {
            if (m_upstream && m_upstreamConnected)
                m_upstream->write(m_socket->readAll());
            else
                m_buf += m_socket->readAll();
            return;
        }
        // While paused, bytes stay in the socket's bounded read buffer, so TCP flow control slows
        // the sender.
        if (m_mode == Mode::Paused)
            return;
        m_buf += m_socket->readAll();
        process();
    }

    void process()
    {
        // Looping handles several pipelined requests in one buffer. The loop ends once dispatch
        // leaves Reading mode.
        while (m_mode == Mode::Reading) {
            // A negative m_headLen means no head has been parsed yet; otherwise the head is done
            // and the body is awaited.
            if (m_headLen < 0) {
                qsizetype end = m_buf.indexOf("\r\n\r\n");
                qsizetype sep = 4;
                const qsizetype lf = m_buf.indexOf("\n\n");
                // The earlier separator wins: a head ending in "\n\n" at offset 40, with no
                // CRLFCRLF before it, gives end 40 and sep 2, so m_headLen is 42.
                if (lf >= 0 && (end < 0 || lf < end)) {
                    end = lf;
                    sep = 2;
                }
                if (end < 0) {
                    // fail replies and switches to Closing, so nothing more is parsed.
                    if (m_buf.size() > kMaxHead)
                        fail(400, "request head too large");
                    return;
                }
                m_req = Request();
                const QString err = parseHead(m_buf.left(end), &m_req);
                if (!err.isEmpty()) {
                    // A malformed head is still recorded, together with everything buffered, so
                    // tests can see what was sent.
                    m_server->record(m_listenerPort, m_buf);
                    m_buf.clear();
                    fail(400, err.toUtf8());
                    return;
                }
                m_headLen = end + sep;
                // Bytes after a CONNECT head belong to the tunnel, not to a body.
                if (m_req.method == "CONNECT")
                    m_req.contentLength = 0;
                // The pause starts after the head has been parsed. When the timer resumes reading,
                // m_headLen is already set, so only the body is awaited. Usage-meter connections
                // are never delayed.
                if (m_req.method == "POST" && opts().uploadReadDelayMs > 0 && !m_usageMeter) {
                    m_mode = Mode::Paused;
                    QTimer::singleShot(opts().uploadReadDelayMs, this, [this] {
                        m_mode = Mode::Reading;
                        onReadyRead();
                    });
                    return;
                }
            }
            // A 120-byte head with Content-Length 1000 waits for 1120 buffered bytes; anything
            // beyond that stays in m_buf for the next request.
            const qint64 total = m_headLen + m_req.contentLength;
            if (m_buf.size() < total)
                return;
            const QByteArray raw = m_buf.left(total);
            m_buf.remove(0, total);
            const qsizetype headLen = m_headLen;
            m_headLen = -1;
            dispatch(raw, headLen);
        }
    }

    // Order matters. Usage-meter sockets hand every request to the meter. CONNECT and absolute
    // URIs for other hosts are proxied before any path check. Control paths are not recorded, so
    // reading /_sim/requests does not add itself.
    void dispatch(const QByteArray& raw, qsizetype headLen)
    {
        const Request& r = m_req;
        if (m_usageMeter) {
            m_server->record(m_listenerPort, raw);
            const UsageAnswer a = m_server->usageMeter().answer(r.method, r.path, r.headers, raw.mid(headLen));
            return reply(a.status, a.body, "text/html", a.headers);
        }
        if (r.method == "CONNECT") {
            m_server->record(m_listenerPort, raw);
            if (!opts().proxy)
                return reply(405, "proxying is off\n");
            return startUpstream(QByteArray());
        }
        // Absolute URIs that name this process fall through and are served by path like
        // origin-form requests.
        if (r.absolute && opts().proxy && !m_server->isOwnAddress(r.host, r.port)) {
            m_server->record(m_listenerPort, raw);
            return startUpstream(rewriteForUpstream(raw, headLen));
        }

        // The lowercased copy makes every path match case-insensitive.
        const QByteArray lower = r.path.toLower();
        if (lower.startsWith("/_sim/"))
            return control(lower);
        m_server->record(m_listenerPort, raw);

        if (lower == "/velkor/qorvane/api/getspeedtestresources.asp") {
            QString err;
            const QByteArray body = m_server->resourcesReply(&err);
            if (!err.isEmpty())
                return reply(500, err.toUtf8() + '\n');
            // resourcesShortBody makes Content-Length claim more bytes than are sent, and
            // resourcesTrickleMs sends the answer one byte at a time.
            return send(200, message(200, body, "text/plain", {}, opts().resourcesShortBody),
                        opts().resourcesTrickleMs);
        }
        if (lower == "/velkor/qorvane/api/postspeedtestresults.asp") {
            // A post status of 0 closes the connection abruptly with no answer at all.
            if (opts().postStatus == 0) {
                log(0);
                m_mode = Mode::Closing;
                m_socket->abort();
                return;
            }
            QByteArray body = opts().postReply;
            // postReplySize cuts or pads the configured reply to exactly that many bytes.
            if (opts().postReplySize > 0)
                body = padded(body, opts().postReplySize);
            return send(opts().postStatus,
                        message(opts().postStatus, body, "text/plain", {}, opts().postShortBody),
                        opts().postTrickleMs);
        }
        if (lower == "/velkor/qorvane/api/servicestatus.asp" ||
            lower == "/velkor/qorvane/api/loginternalerror.asp")
            return reply(200, "OK");
        // Any other POST counts as an upload. With uploadNoReply the mode stays Reading, so later
        // bytes are still parsed but nothing is sent.
        if (r.method == "POST") {
            if (opts().uploadNoReply) {
                log(-1);
                return; // keeps reading; the client gives up and closes
            }
            return reply(200, "OK");
        }
        // "/files/" alone has nothing after the prefix and gets a 404.
        if ((r.method == "GET" || r.method == "HEAD") && lower.startsWith("/files/") && lower.size() > 7)
            return download(r.method == "HEAD");
        reply(404, "not found\n");
    }

    void control(const QByteArray& lowerPath)
    {
        if (lowerPath == "/_sim/requests")
            return reply(200, m_server->recordsText(), "application/octet-stream");
        if (lowerPath == "/_sim/reset") {
            m_server->clearRecords();
            return reply(200, "OK");
        }
        if (lowerPath == "/_sim/config") {
            const QUrlQuery q(QString::fromLatin1(m_req.query));
            // Only names from runtimeNames are accepted; others are refused with 400.
            const QStringList allowed = SimOptions::runtimeNames();
            const auto items = q.queryItems(QUrl::FullyDecoded);
            // Validate everything first so that a bad item changes nothing.
            SimOptions copy = opts();
            for (const auto& [name, value] : items) {
                if (!allowed.contains(name))
                    return reply(400, QStringLiteral("not changeable at run time: %1\n").arg(name).toUtf8());
                const QString err = copy.set(name, value);
                if (!err.isEmpty())
                    return reply(400, err.toUtf8() + '\n');
            }
            opts() = copy;
            return reply(200, "OK");
        }
        reply(404, "unknown control path\n");
    }

    // A whole answer. Content-Length claims extraLength bytes more than the body
    // holds, for a reply that ends early.
    static QByteArray message(int status, const QByteArray& body, const QByteArray& type,
                              const HeaderList& headers = {}, qint64 extraLength = 0)
    {
        // Every answer uses HTTP/1.0 with Connection: close. With a 10-byte body and extraLength
        // 5, Content-Length says 15, so the client waits for bytes that never arrive before the
        // close.
        QByteArray out = "HTTP/1.0 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        out += "Content-Type: " + type + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size() + extraLength) + "\r\n";
        for (const auto& [name, value] : headers)
            out += name + ": " + value + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += body;
        return out;
    }

    // The body cut or filled up with the page letters to exactly size bytes.
    QByteArray padded(const QByteArray& body, qint64 size) const
    {
        // For body "OK", size 5 gives "OKABC" and size 1 gives "O".
        if (body.size() >= size)
            return body.left(size);
        return body + m_server->pageBytes(0, size - body.size());
    }

    void reply(int status, const QByteArray& body, const QByteArray& type = "text/plain",
               const HeaderList& headers = {})
    {
        send(status, message(status, body, type, headers), 0);
    }

    // Sends a whole answer and closes; with trickleMs one byte at a time.
    void send(int status, const QByteArray& out, int trickleMs)
    {
        log(status);
        if (trickleMs <= 0) {
            m_socket->write(out);
            closeAfterWrite();
            return;
        }
        // Busy stops new requests from being parsed while bytes are still trickling out.
        m_mode = Mode::Busy;
        m_trickle = out;
        m_tricklePos = 0;
        // The first byte goes out at once; each timer tick then sends one more.
        m_trickleTimer.start(trickleMs);
        trickleByte();
    }

    void trickleByte()
    {
        // If the client has gone, the trickle stops silently.
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            m_trickleTimer.stop();
            return;
        }
        if (m_tricklePos < m_trickle.size())
            m_socket->write(m_trickle.constData() + m_tricklePos++, 1);
        if (m_tricklePos >= m_trickle.size()) {
            m_trickleTimer.stop();
            m_trickle.clear();
            closeAfterWrite();
        }
    }

    // Logs even when verbose is off, unlike log().
    void fail(int status, const QByteArray& why)
    {
        m_server->log(QStringLiteral("port %1: %2").arg(m_listenerPort).arg(QString::fromUtf8(why)));
        reply(status, why + '\n');
    }

    void closeAfterWrite()
    {
        m_mode = Mode::Closing;
        // disconnectFromHost closes only once pending writes have been sent.
        m_socket->disconnectFromHost();
    }

    // 0, -1 and -2 are pseudo-statuses for an aborted connection, a deliberate silence and a
    // forwarded request.
    void log(int status) const
    {
        if (!m_server->options().verbose)
            return;
        QString what = QString::number(status);
        if (status == 0)
            what = QStringLiteral("closed without answer");
        else if (status == -1)
            what = QStringLiteral("no answer");
        else if (status == -2)
            what = QStringLiteral("forwarded");
        m_server->log(QStringLiteral("port %1: %2 %3 -> %4")
                          .arg(m_listenerPort)
                          .arg(QString::fromLatin1(m_req.method), QString::fromLatin1(m_req.target), what));
    }

    // ---- pages ----

    void download(bool headOnly)
    {
        // Busy holds off parsing any further requests until the body is done.
        m_mode = Mode::Busy;
        const auto send = [this, headOnly] {
            log(200);
            // HEAD sends no body bytes, yet the header still advertises pageSize.
            m_bodyTotal = headOnly ? 0 : opts().pageSize;
            m_bodySent = 0;
            m_rateKbit = opts().rateKbit;
            QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
            head += "Content-Length: " + QByteArray::number(opts().pageSize) + "\r\n";
            head += "Connection: close\r\n\r\n";
            m_socket->write(head);
            m_sendingBody = true;
            m_paceClock.start();
            feedBody();
        };
        // downloadDelayMs delays even the status line.
        if (opts().downloadDelayMs > 0)
            QTimer::singleShot(opts().downloadDelayMs, this, send);
        else
            send();
    }

    void feedBody()
    {
        if (!m_sendingBody)
            return;
        // With no rate limit, allowed is the whole body, and only the chunk size and high-water
        // mark limit each pass.
        while (m_bodySent < m_bodyTotal && m_socket->bytesToWrite() < kWriteHighWater) {
            qint64 allowed = m_bodyTotal;
            if (m_rateKbit > 0) {
                // kbit/s = 125 bytes per second per unit.
                const double bytes = double(m_paceClock.nsecsElapsed()) * double(m_rateKbit) * 125.0 / 1e9;
                allowed = qMin<qint64>(m_bodyTotal, qint64(bytes));
            }
            const qint64 n = qMin(kWriteChunk, allowed - m_bodySent);
            if (n <= 0)
                break;
            m_socket->write(m_server->pageBytes(m_bodySent, n));
            m_bodySent += n;
        }
        // More bytes come from bytesWritten or from the pace timer. The timer is needed only when
        // pacing, since an unpaced writer stops only at the high-water mark.
        if (m_bodySent < m_bodyTotal) {
            if (m_rateKbit > 0 && !m_paceTimer.isActive())
                m_paceTimer.start();
            return;
        }
        m_paceTimer.stop();
        m_sendingBody = false;
        if (opts().holdOpen) {
            m_mode = Mode::Reading; // keep the connection; further requests are still served
            // Parsing is queued, not called directly, so requests buffered during the download are
            // handled after feedBody returns.
            QTimer::singleShot(0, this, [this] { process(); });
        } else {
            closeAfterWrite();
        }
    }

    // ---- proxy ----

    QByteArray rewriteForUpstream(const QByteArray& raw, qsizetype headLen) const
    {
        const Request& r = m_req;
        // The upstream server gets the origin-form path, not the absolute URI.
        QByteArray out = r.method + ' ' + r.pathAndQuery + ' ' + r.version + "\r\n";
        bool dropped = false;
        for (const auto& [name, value] : r.headers) {
            if (isHopByHop(name)) {
                dropped = true;
                continue;
            }
            out += name + ": " + value + "\r\n";
        }
        // One request per upstream connection: the relay cannot tell where a
        // second request on a kept-alive connection would have to go.
        if (dropped || r.version != "HTTP/1.0")
            out += "Connection: close\r\n";
        out += "\r\n";
        // The body is forwarded unchanged, and its Content-Length header is kept.
        out += raw.mid(headLen);
        return out;
    }

    void startUpstream(const QByteArray& firstBytes)
    {
        m_mode = Mode::Relay;
        m_upstream = new QTcpSocket(this);
        m_upstream->setReadBufferSize(256 * 1024);
        // An empty first message marks a CONNECT tunnel.
        const bool tunnel = firstBytes.isEmpty();
        connect(m_upstream, &QTcpSocket::connected, this, [this, firstBytes, tunnel] {
            m_upstreamConnected = true;
            log(tunnel ? 200 : -2);
            if (tunnel)
                m_socket->write("HTTP/1.0 200 Connection established\r\n\r\n");
            // For a tunnel, m_buf holds the bytes that followed the CONNECT head. For a forwarded
            // request, it holds whatever the client sent while the upstream was connecting.
            m_upstream->write(firstBytes + m_buf + m_socket->readAll());
            m_buf.clear();
        });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] {
            // Once the client has gone, upstream data is read and dropped.
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->write(m_upstream->readAll());
            else
                m_upstream->readAll();
        });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] {
            // When the upstream closes, its remaining bytes are passed on and the client side is
            // closed after them.
            if (m_socket->state() == QAbstractSocket::ConnectedState) {
                m_socket->write(m_upstream->readAll());
                m_socket->disconnectFromHost();
            }
            finishIfIdle();
        });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            // A failure before connecting becomes a 502 if the client is still there. Afterwards,
            // a remote close is left to the disconnected handler, and any other error closes the
            // client.
            if (!m_upstreamConnected) {
                m_upstream->abort();
                if (m_socket->state() == QAbstractSocket::ConnectedState)
                    fail(502, "upstream: " + m_upstream->errorString().toUtf8());
                finishIfIdle();
            } else if (e != QAbstractSocket::RemoteHostClosedError &&
                       m_socket->state() == QAbstractSocket::ConnectedState) {
                m_socket->disconnectFromHost();
            }
        });
        m_upstream->connectToHost(m_req.host, m_req.port);
    }

    void onClientGone()
    {
        // A connected upstream gets the client's last bytes and a graceful close; a pending
        // connect is aborted.
        if (m_mode == Mode::Relay && m_upstream) {
            if (m_upstreamConnected) {
                m_upstream->write(m_buf + m_socket->readAll());
                m_upstream->disconnectFromHost();
            } else {
                m_upstream->abort();
            }
        } else if (m_mode == Mode::Reading || m_mode == Mode::Paused) {
            // An incomplete request is still part of what was received.
            m_buf += m_socket->readAll();
            if (!m_buf.isEmpty())
                m_server->record(m_listenerPort, m_buf);
            m_buf.clear();
        }
        m_sendingBody = false;
        m_paceTimer.stop();
        m_trickleTimer.stop();
        finishIfIdle();
    }

    void finishIfIdle()
    {
        // Called from both the client and upstream close paths, so whichever side ends last
        // deletes the Connection.
        const bool clientDone = m_socket->state() == QAbstractSocket::UnconnectedState;
        const bool upstreamDone = !m_upstream || m_upstream->state() == QAbstractSocket::UnconnectedState;
        if (clientDone && upstreamDone)
            deleteLater();
    }

    SimServer* m_server;
    QTcpSocket* m_socket;
    quint16 m_listenerPort;
    bool m_usageMeter;
    Mode m_mode = Mode::Reading;
    QByteArray m_buf;
    // The byte length of the current head, including its separator, or -1 while still looking for
    // it.
    qsizetype m_headLen = -1;
    Request m_req;

    bool m_sendingBody = false;
    qint64 m_bodyTotal = 0;
    qint64 m_bodySent = 0;
    qint64 m_rateKbit = 0;
    QElapsedTimer m_paceClock;
    QTimer m_paceTimer;

    QByteArray m_trickle;
    // Index of the next byte of m_trickle to send.
    qsizetype m_tricklePos = 0;
    QTimer m_trickleTimer;

    QTcpSocket* m_upstream = nullptr;
    // Set only by the connected signal. It decides whether client bytes go straight upstream or
    // wait in m_buf.
    bool m_upstreamConnected = false;
};

// Hands each accepted descriptor over raw, so that TLS starts on a QSslSocket
// of our own and the connection is served only once the handshake is done.
class TlsListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    // Must be set before the event loop delivers a connection. openUsageListener sets it right
    // after listen, in the same call.
    std::function<void(qintptr)> onIncoming;

protected:
    // Skipping the base implementation means no pending QTcpSocket is ever made, so
    // nextPendingConnection has nothing to return.
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

} // namespace

QString joinHostPort(const QString& host, quint16 port, bool omitDefaultPort)
{
    // Host "::1" with port 8080 gives "[::1]:8080"; host "h" with port 80 and omitDefaultPort
    // gives "h".
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    if (omitDefaultPort && port == 80)
        return h;
    return h + u':' + QString::number(port);
}

SimServer::SimServer(const SimOptions& options, QObject* parent) : QObject(parent), m_options(options)
{
    // A period of 26 letters that fits whole into the buffer, so any offset can
    // be served as a slice of it.
    const QByteArray letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // 2600 copies make 67600 bytes, a whole number of periods, which pageBytes relies on when it
    // wraps to the start.
    m_pattern.reserve(26 * 2600);
    for (int i = 0; i < 2600; ++i)
        m_pattern += letters;
}

SimServer::~SimServer() = default;

QTcpServer* SimServer::openListener(quint16 port, QString* error)
{
    // With port 0 the system picks a free port, so the listener's actual port is read from
    // serverPort.
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress(m_options.listen), port)) {
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(joinHostPort(m_options.listen, port, false), server->errorString());
        delete server;
        return nullptr;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        // Drains every pending socket, since one signal can stand for several connections.
        while (QTcpSocket* s = server->nextPendingConnection())
            new Connection(this, s, server->serverPort());
    });
    return server;
}

bool SimServer::start(QString* error)
{
    if (!m_options.recordFile.isEmpty()) {
        m_recordFile.setFileName(m_options.recordFile);
        if (!m_recordFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *error =
                QStringLiteral("cannot open %1: %2").arg(m_options.recordFile, m_recordFile.errorString());
            return false;
        }
    }
    m_main = openListener(quint16(m_options.port), error);
    if (!m_main)
        return false;
    // Site listeners always use system-chosen ports.
    for (int i = 0; i < m_options.sites; ++i) {
        QTcpServer* s = openListener(0, error);
        if (!s)
            return false;
        m_sites.append(s);
    }
    return !m_options.usageMeterWanted() || openUsageListener(error);
}

bool SimServer::openUsageListener(QString* error)
{
    // Fills m_usageTls with the TLS configuration and, when one was made, the CA file path.
    if (!prepareUsageTls(m_options, &m_usageTls, error))
        return false;
    auto* server = new TlsListener(this);
    if (!server->listen(QHostAddress(m_options.listen), quint16(m_options.usagePort))) {
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(joinHostPort(m_options.listen, quint16(m_options.usagePort), false),
                          server->errorString());
        delete server;
        return false;
    }
    m_usage = server;
    // Each descriptor is wrapped in a QSslSocket parented to the server. It becomes a Connection
    // only after the handshake.
    server->onIncoming = [this, server](qintptr descriptor) {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const quint16 port = server->serverPort();
        // Until the handshake is done the socket looks after itself; a client
        // that does not trust the certificate just goes away.
        connect(socket, &QSslSocket::encrypted, socket, [this, socket, port] {
            // Drops every handler whose context is the socket itself, including deleteLater and
            // the error handler, so the Connection alone manages its lifetime from here on.
            QObject::disconnect(socket, nullptr, socket, nullptr);
            new Connection(this, socket, port, true);
        });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::errorOccurred, socket, [this, socket, port] {
            if (m_options.verbose)
                log(QStringLiteral("port %1: TLS: %2").arg(port).arg(socket->errorString()));
            socket->abort();
            socket->deleteLater();
        });
        socket->setSslConfiguration(m_usageTls.config);
        socket->startServerEncryption();
    };
    return true;
}

quint16 SimServer::usagePort() const
{
    // 0 when no usage listener was opened.
    return m_usage ? m_usage->serverPort() : 0;
}

QString SimServer::usageCaFile() const
{
    return m_usageTls.caFile;
}

quint16 SimServer::mainPort() const
{
    return m_main ? m_main->serverPort() : 0;
}

QList<quint16> SimServer::sitePorts() const
{
    QList<quint16> ports;
    for (const QTcpServer* s : m_sites)
        ports.append(s->serverPort());
    return ports;
}

bool SimServer::isOwnAddress(const QString& host, quint16 port) const
{
    // Only the main and site ports count; the usage port does not.
    if (port != mainPort() && !sitePorts().contains(port))
        return false;
    const QString h = host.toLower();
    if (h == m_options.listen.toLower() || h == m_options.effectiveAdvertiseHost().toLower())
        return true;
    for (const QString& alias : m_options.aliases)
        if (h == alias.toLower())
            return true;
    const QHostAddress listen(m_options.listen);
    // A host name that matched no alias parses to a null address and is treated as foreign.
    const QHostAddress addr = h == u"localhost" ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(h);
    if (addr.isNull())
        return false;
    if (isWildcard(listen))
        return addr.isLoopback() || QNetworkInterface::allAddresses().contains(addr);
    return addr.isEqual(listen, QHostAddress::TolerantConversion);
}

QByteArray SimServer::resourcesReply(QString* error) const
{
    // A resources file is served verbatim, and any read error becomes a 500 in dispatch.
    if (!m_options.resourcesFile.isEmpty()) {
        QFile f(m_options.resourcesFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(m_options.resourcesFile, f.errorString());
            return {};
        }
        return f.readAll();
    }
    const QString host = m_options.effectiveAdvertiseHost();
    QStringList pages;
    for (int i = 1; i <= m_options.pages; ++i)
        pages.append(joinHostPort(host, mainPort(), true) + QStringLiteral("/files/page%1.bin").arg(i));
    QStringList sites;
    for (quint16 p : sitePorts())
        sites.append(joinHostPort(host, p, true));
    const QString crlf = QStringLiteral("\r\n");
    // For host "h" on main port 80, two pages and one site on 5000, this gives
    // "h/files/page1.bin\r\nh/files/page2.bin*h:5000*", then the hash, '*', the version and "*x".
    return pages.join(crlf).toUtf8() + '*' + sites.join(crlf).toUtf8() + '*' + m_options.hash + '*' +
           m_options.version + "*x";
}

// Byte k of any page is letter k % 26, so content does not depend on how the body is chunked.
// Offset 30 with length 3 gives "EFG".
QByteArray SimServer::pageBytes(qint64 offset, qint64 length) const
{
    QByteArray out;
    out.reserve(length);
    qint64 pos = offset % 26;
    while (length > 0) {
        // If a request runs past the end of m_pattern, the loop restarts at position 0, and
        // continuity holds because the pattern length is a multiple of 26.
        const qint64 n = qMin<qint64>(length, m_pattern.size() - pos);
        out.append(m_pattern.constData() + pos, n);
        length -= n;
        pos = 0;
    }
    return out;
}

QByteArray SimServer::formatRecord(const Record& r)
{
    // Gives a header such as "=== 3 5000 57". The byte count lets a parser find the end of raw
    // data that itself contains "===" or newlines.
    return "=== " + QByteArray::number(r.number) + ' ' + QByteArray::number(r.port) + ' ' +
           QByteArray::number(r.raw.size()) + '\n' + r.raw + '\n';
}

void SimServer::record(quint16 listenerPort, const QByteArray& raw)
{
    // Numbers keep rising across resets, because m_recordCount is never cleared.
    const Record r{++m_recordCount, listenerPort, raw};
    m_records.append(r);
    if (m_recordFile.isOpen()) {
        m_recordFile.write(formatRecord(r));
        // Flushing keeps the file complete enough for a test to read while the simulator runs.
        m_recordFile.flush();
    }
}

QByteArray SimServer::recordsText() const
{
    QByteArray out;
    for (const Record& r : m_records)
        out += formatRecord(r);
    return out;
}

void SimServer::clearRecords()
{
    // The record file is an append-only log and keeps everything.
    m_records.clear();
}

void SimServer::log(const QString& line) const
{
    std::fprintf(stderr, "velkor-sim: %s\n", qPrintable(line));
    // Flushing right away keeps log lines in order with the test's own stderr output.
    std::fflush(stderr);
}

} // namespace brondel::sim
