/*
 * A loopback HTTP test server. Listener hands each accepted descriptor to accept, which wraps it
 * in a plain or TLS socket according to the last listen call. onReadyRead then gathers bytes in
 * socket properties until the headers and the Content-Length body are complete, records the
 * request and emits requestReceived. answer sends the reply that replyFor picks from the prefix
 * rules or the default. Replies can be delayed, trickled, raw or dropped, and each connection is
 * closed after one reply.
 */
#include "HttpTestServer.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace brondel::test {

namespace {

// Hands each accepted descriptor over raw, so that TLS can start on our own QSslSocket.
class Listener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    // incomingConnection calls this without checking it, so it must be set before listening; the
    // constructor sets it.
    std::function<void(qintptr)> onIncoming;

protected:
    // Overriding this skips QTcpServer's own QTcpSocket wrapping, so nothing queues up for
    // nextPendingConnection.
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// Codes not listed get the generic phrase, so 418 goes out as "418 Status"; clients act on the
// number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Path part of a target, so that proxied absolute URIs match the same prefixes.
QByteArray pathOf(const QByteArray& target)
{
    const qsizetype scheme = target.indexOf("://");
    if (scheme < 0 || target.startsWith('/'))
        return target;
    const qsizetype slash = target.indexOf('/', scheme + 3);
    return slash < 0 ? QByteArray("/") : target.mid(slash);
}

// Per-socket state is kept as dynamic properties: the bytes received so far and a flag set once a
// request has been parsed.
const char* const kBuffer = "brondelTestBuffer";
const char* const kDone = "brondelTestDone";

} // namespace

// Linear scan, so with duplicate headers the first value wins.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The listener is a child of this object and dies with it, so the captured this never outlives it.
HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent)
{
    auto* listener = new Listener(this);
    listener->onIncoming = [this](qintptr d) { accept(d); };
    m_server = listener;
}

HttpTestServer::~HttpTestServer() = default;

bool HttpTestServer::listen()
{
    // Clears TLS mode, so a plain listen after listenTls accepts plain sockets again.
    m_tls = false;
    // Port 0 lets the system pick a free port; port() reads it back.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

bool HttpTestServer::listenTls(const QSslCertificate& cert, const QSslKey& key)
{
    // Returns false without listening when there is no SSL support or the certificate or key is
    // null; m_tls is left as it was.
    if (!QSslSocket::supportsSsl() || cert.isNull() || key.isNull())
        return false;
    m_tls = true;
    m_tlsConfig = QSslConfiguration::defaultConfiguration();
    m_tlsConfig.setLocalCertificate(cert);
    m_tlsConfig.setPrivateKey(key);
    // The server asks for no client certificate.
    m_tlsConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpTestServer::port() const
{
    return m_server->serverPort();
}

QString HttpTestServer::hostPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void HttpTestServer::setDefaultReply(const ScriptedReply& r)
{
    m_defaultReply = r;
}

void HttpTestServer::setReply(const QByteArray& pathPrefix, const ScriptedReply& r)
{
    m_replies.append({pathPrefix, r});
}

QList<RecordedRequest> HttpTestServer::requests() const
{
    return m_requests;
}

void HttpTestServer::clearRequests()
{
    m_requests.clear();
}

bool HttpTestServer::waitForRequests(int count, int timeoutMs)
{
    // qWaitFor spins the event loop, so sockets keep being served while waiting; it counts every
    // request since the last clearRequests.
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

void HttpTestServer::accept(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (m_tls) {
        auto* ssl = new QSslSocket(this);
        ssl->setSslConfiguration(m_tlsConfig);
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
    }
    // A descriptor that cannot be adopted is dropped together with its socket object.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // Sockets delete themselves on disconnect; answer guards against that with a QPointer.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A client that rejects our certificate just drops the connection.
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    });
    // Encryption starts only after the handlers are connected, so a failed handshake reaches the
    // errorOccurred handler.
    if (m_tls)
        static_cast<QSslSocket*>(socket)->startServerEncryption();
}

void HttpTestServer::onReadyRead(QTcpSocket* socket)
{
    // A request may arrive in several pieces, so bytes accumulate across readyRead calls.
    QByteArray buffer = socket->property(kBuffer).toByteArray() + socket->readAll();
    socket->setProperty(kBuffer, buffer);
    // Each connection serves one request; bytes after it are buffered and ignored.
    if (socket->property(kDone).toBool())
        return;

    // Requests whose headers end with bare LF lines never match and are never answered.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    RecordedRequest request;
    // Splitting on '\n' and then trimming strips the '\r' from each line.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.version = requestLine.value(2);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or with an empty name.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        // A later Content-Length overrides an earlier one; a non-numeric value counts as 0.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // Example: a blank line at offset 40 and Content-Length 5 give total 49, so parsing waits for
    // 49 bytes.
    const qsizetype total = headerEnd + 4 + contentLength;
    if (buffer.size() < total)
        return;
    request.raw = buffer.left(total);
    request.body = buffer.mid(headerEnd + 4, contentLength);
    socket->setProperty(kDone, true);

    // The request is recorded and signalled before the reply, so waiters see it even while the
    // reply is delayed.
    m_requests.append(request);
    emit requestReceived();
    answer(socket, request, replyFor(request.target));
}

const ScriptedReply& HttpTestServer::replyFor(const QByteArray& target) const
{
    // The query stays part of the path, so the prefix "/a" matches "/a?x" and also "/ab".
    const QByteArray path = pathOf(target);
    // Rules are tried in the order added; a second rule with the same prefix never wins.
    for (const auto& r : m_replies) {
        if (path.startsWith(r.first))
            return r.second;
    }
    return m_defaultReply;
}

void HttpTestServer::answer(QTcpSocket* socket, const RecordedRequest& request, const ScriptedReply& reply)
{
    QByteArray response = reply.raw;
    // closeWithoutReply with no raw reply leaves the response empty, so send only disconnects; a
    // raw reply is sent even when closeWithoutReply is set.
    if (response.isEmpty() && !reply.closeWithoutReply) {
        const QByteArray version = request.version == "HTTP/1.0" ? request.version : QByteArray("HTTP/1.1");
        response =
            version + ' ' + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        // For HEAD the Content-Length still states the body size although the body is left out.
        response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& h : reply.headers)
            response += h.first + ": " + h.second + "\r\n";
        response += "\r\n";
        if (request.method != "HEAD")
            response += reply.body;
    }
    const QPointer<QTcpSocket> target(socket);
    const int trickleMs = request.method == "HEAD" ? 0 : reply.trickleMs;
    // Zero for raw and dropped replies, so they always go out in one write.
    const qsizetype bodySize = reply.raw.isEmpty() && !reply.closeWithoutReply ? reply.body.size() : 0;
    // Captures copies only, so the reply can be sent after answer returns and later setReply calls
    // do not change it.
    auto send = [target, response, trickleMs, bodySize] {
        // The client may have disconnected during the delay, which deletes the socket.
        if (!target)
            return;
        if (trickleMs <= 0 || bodySize == 0) {
            if (!response.isEmpty())
                target->write(response);
            target->disconnectFromHost();
            return;
        }
        // The head at once, then the body byte by byte; the timer dies with the socket.
        qsizetype sent = response.size() - bodySize;
        // Example: a 100-byte response with a 10-byte body writes 90 bytes now, then bytes 90 to
        // 99 one per tick.
        target->write(response.left(sent));
        auto* timer = new QTimer(target);
        QObject::connect(timer, &QTimer::timeout, target, [target, timer, response, sent]() mutable {
            target->write(response.mid(sent++, 1));
            // After the last byte the timer stops and the connection closes.
            if (sent == response.size()) {
                timer->stop();
                target->disconnectFromHost();
            }
        });
        timer->start(trickleMs);
    };
    // With the socket as context, a delayed send is dropped if the socket is destroyed first.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, send);
    else
        send();
}

} // namespace brondel::test
