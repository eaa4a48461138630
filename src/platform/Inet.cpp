/*
 * Speaks HTTP/1.1 itself behind a property-style interface: Execute, StateChanged, GetChunk and
 * ReadWholeReply. Execute parses the address, picks a route (direct, the system's proxy, or the
 * proxy named in Proxy), builds the request bytes with cookies and the caller's headers, and hands
 * them to an Exchange that owns the socket and parses the reply head and body (by length, chunked,
 * or until the connection closes). The exchange reports through callbacks that Inet re-posts as
 * queued calls tagged with the request counter m_request, so results of a cancelled or superseded
 * request are dropped. Two timers bound the whole request and the silence between bytes; on
 * success the body is kept and handed out as text decoded with the reply's charset.
 */
#include "Inet.h"

#include "Browser.h"
#include "RuntimeError.h"

#include <QMetaObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

// HTTP/1.1 is spoken here over a socket of our own rather than through
// QNetworkAccessManager, because the callers' addresses must reach the server
// as they were built: QUrl decodes escapes such as "%41" and drops everything
// after a '#', and the request target cannot be set any other way. One request
// per connection ("Connection: close") keeps the client small.

namespace brondel {

namespace {

// Bounds the reply head and any single line of chunked framing; a longer one fails the exchange
// rather than being buffered without end.
constexpr qsizetype MaxHeadBytes = 64 * 1024;

// The path and query as the caller built them; only bytes that cannot stand in a
// request target are escaped.
QByteArray requestTarget(const QString& pathAndQuery)
{
    const QByteArray escaped = escapeAddressText(pathAndQuery);
    // An empty path becomes "/" and "?a=1" becomes "/?a=1".
    return escaped.startsWith('/') ? escaped : '/' + escaped;
}

QStringDecoder decoderFor(const QByteArray& contentType)
{
    // Example: "text/html; charset=\"ISO-8859-1\"" captures ISO-8859-1; a missing charset, or a
    // name Qt does not know, falls back to UTF-8.
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = charset.match(QString::fromLatin1(contentType));
    if (m.hasMatch()) {
        QStringDecoder named(m.captured(1).toLatin1().constData());
        if (named.isValid())
            return named;
    }
    return QStringDecoder(QStringDecoder::Utf8);
}

// toProxy only changes the refused, not-found and closed cases to their proxy codes; every other
// error maps the same either way.
int networkError(QAbstractSocket::SocketError error, bool toProxy)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return toProxy ? QNetworkReply::ProxyConnectionRefusedError : QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError:
        return toProxy ? QNetworkReply::ProxyNotFoundError : QNetworkReply::HostNotFoundError;
    case QAbstractSocket::RemoteHostClosedError:
        return toProxy ? QNetworkReply::ProxyConnectionClosedError : QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::ProtocolFailure;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// Where a request goes: host and port to connect to, the target's form.
struct Address {
    bool https = false;
    QString host; // to connect to: ASCII (IDNA) form, IPv6 without brackets
    quint16 port = 0;
    QByteArray authority; // Host header: the port only when it is not the scheme's own
    QByteArray target;    // origin form: "/path?query"
    QUrl url;             // the same as a URL, for cookies and the system proxy
};

[[noreturn]] void invalidAddress(const QString& address)
{
    throw RuntimeError(err::InvalidUrl, QStringLiteral("Invalid URL: ") + address);
}

Address parseAddress(const QString& address, bool https, int remotePort)
{
    // The authority ends at the first '/', '?' or '#'; everything from there on is the request
    // target, kept as written.
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    qsizetype end = address.indexOf(authorityEnd);
    if (end < 0)
        end = address.size();
    QString authority = address.left(end);
    // Any user part before the last '@' is dropped; without an '@' lastIndexOf gives -1 and mid(0)
    // keeps the whole authority.
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);

    QString host = authority;
    QString portText;
    bool hasPort = false;
    // For a bracketed IPv6 literal only a colon after ']' starts a port; the colons inside belong
    // to the host.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            invalidAddress(address);
        // The brackets stay on host here; a.host is later taken from url.host().
        host = authority.left(close + 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                invalidAddress(address);
            portText = after.mid(1);
            hasPort = true;
        }
    } else if (const qsizetype colon = authority.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = authority.left(colon);
        portText = authority.mid(colon + 1);
        hasPort = true;
    }

    // With no port in the address the caller's remotePort is used, and it goes through the same 1
    // to 65535 check.
    int port = remotePort;
    if (hasPort) {
        // One to five digits only, so signs and blanks fail here, and "99999" passes here but
        // fails the range check.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        if (!digits.match(portText).hasMatch())
            invalidAddress(address);
        port = portText.toInt();
    }
    if (port < 1 || port > 65535)
        invalidAddress(address);

    QUrl url;
    url.setScheme(https ? QStringLiteral("https") : QStringLiteral("http"));
    // In strict mode a host with characters a host cannot hold leaves the URL invalid or its host
    // empty, and the address is refused.
    url.setHost(host, QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty())
        invalidAddress(address);
    // The scheme's own port is left out so that the Host header carries none: https on 443 gives
    // "example.com", on 8443 "example.com:8443".
    url.setPort(port == (https ? 443 : 80) ? -1 : port);

    Address a;
    a.https = https;
    // EncodeUnicode gives the ASCII (IDNA) form of a non-ASCII host, which is what the socket
    // connects to.
    a.host = url.host(QUrl::EncodeUnicode);
    a.port = quint16(port);
    a.authority = url.authority(QUrl::FullyEncoded).toLatin1();
    a.target = requestTarget(address.mid(end));
    // The full URL, rebuilt from the encoded parts, is what cookies and the system proxy are
    // matched against; when the target does not make a valid URL the scheme-and-host URL stands
    // in.
    const QUrl full = QUrl::fromEncoded(url.scheme().toLatin1() + "://" + a.authority + a.target);
    a.url = full.isValid() ? full : url;
    return a;
}

} // namespace

// How the socket reaches the server.
struct Inet::Route {
    // A default-constructed Route, as returned by {}, means a direct connection.
    enum Kind { Direct, HttpProxy, SocketProxy } kind = Direct;
    QNetworkProxy proxy; // HttpProxy: the proxy to send the absolute URI to; SocketProxy: set on the socket
};

// One request on its own connection. Reports through callbacks that the owning
// Inet turns into queued calls, so that no handler of the caller ever runs
// inside a socket's signal and the caller may cancel or delete at any time.
class Inet::Exchange : public QObject
{
public:
    // On failure completed is false and errorCode and errorInfo say why; on success status,
    // reason, the headers kept and the body are filled.
    struct Result {
        bool completed = false;
        int errorCode = 0;
        QString errorInfo;
        int status = 0;
        QString reason;
        QByteArray contentType;
        QList<QByteArray> setCookies;
        QByteArray body;
    };

    // The request arrives as finished bytes; headRequest tells the parser that no body follows the
    // head.
    Exchange(Address address, Route route, QByteArray request, bool headRequest, QObject* parent)
        : QObject(parent), m_address(std::move(address)), m_route(std::move(route)),
          m_request(std::move(request)), m_headRequest(headRequest)
    {
    }

    // Kept so that cookies from the reply can be stored against it after the result is taken.
    const QUrl& url() const { return m_address.url; }

    std::function<void(int)> stateChanged;
    std::function<void()> finished;
    std::function<void()> activity; // bytes moved; called directly, it only restarts a timer

    // Moves the result out, so it is taken once, after finished.
    Result takeResult() { return std::move(m_result); }

    // Connects the socket's signals before connecting, so no state change is missed; the socket is
    // a child of the exchange and goes with it.
    void start()
    {
        // A plain socket for plain HTTP: a TLS socket would load the TLS libraries into
        // a program that may never need them.
        if (m_address.https) {
            auto* tls = new QSslSocket(this);
            // Over HTTPS the request waits for the handshake to finish, not just for the
            // connection; the connected handler below sends only for plain HTTP.
            connect(tls, &QSslSocket::encrypted, this, [this] {
                touch();
                sendRequest();
            });
            m_socket = tls;
        } else {
            m_socket = new QTcpSocket(this);
        }
        connect(m_socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
            if (s == QAbstractSocket::HostLookupState)
                report(icResolvingHost);
            else if (s == QAbstractSocket::ConnectingState)
                report(icConnecting);
        });
        connect(m_socket, &QAbstractSocket::connected, this, [this] {
            touch();
            if (!m_address.https)
                sendRequest();
        });
        // icRequestSent fires once every request byte is written; m_written also tells onError
        // whether anything has reached an HTTP proxy yet.
        connect(m_socket, &QIODevice::bytesWritten, this, [this](qint64 n) {
            touch();
            m_written += n;
            if (m_written >= m_request.size())
                report(icRequestSent);
        });
        connect(m_socket, &QIODevice::readyRead, this, &Exchange::onReadyRead);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &Exchange::onError);
        connect(m_socket, &QAbstractSocket::disconnected, this, &Exchange::onClosed);

        QString host = m_address.host;
        quint16 port = m_address.port;
        if (m_route.kind == Route::SocketProxy) {
            // For SOCKS, and for HTTPS through an HTTP proxy, the socket itself deals with the
            // proxy, so it still connects to the real host and port.
            m_socket->setProxy(m_route.proxy);
        } else {
            // NoProxy is set explicitly so that an application-wide proxy is not applied to a
            // direct route or to an HTTP-proxy route the request line handles.
            m_socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
            if (m_route.kind == Route::HttpProxy) {
                // Plain HTTP through a proxy connects to the proxy itself; the request line then
                // carries the absolute URI.
                host = m_route.proxy.hostName();
                port = m_route.proxy.port();
            }
        }
        if (m_address.https)
            static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(host, port);
        else
            m_socket->connectToHost(host, port);
    }

private:
    // Head lasts until the empty line; then Length, UntilClose or the chunk phases follow; Done is
    // set by complete or fail, after which every handler returns at once.
    enum class Phase { Head, Length, UntilClose, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    void touch()
    {
        if (activity)
            activity();
    }

    void report(int state)
    {
        // Once Done, late progress from the socket is no longer reported.
        if (m_phase != Phase::Done && stateChanged)
            stateChanged(state);
    }

    void sendRequest()
    {
        // Connected and requesting are reported together, just before writing; Inet's setState
        // drops any state not above the last one.
        report(icConnected);
        report(icRequesting);
        m_socket->write(m_request);
    }

    void onReadyRead()
    {
        if (m_phase == Phase::Done)
            return;
        touch();
        report(icReceivingResponse);
        // New bytes are appended; parse consumes them from m_pos.
        m_buffer += m_socket->readAll();
        parse();
    }

    void onError(QAbstractSocket::SocketError error)
    {
        if (m_phase == Phase::Done)
            return;
        // The server closing is a normal end for a reply read until close, so it is handled as a
        // disconnect and judged by the phase.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        // Through an HTTP proxy with nothing written yet, the failure is put down to the proxy;
        // once bytes went out, to the server.
        const bool toProxy = m_route.kind == Route::HttpProxy && m_written == 0;
        fail(networkError(error, toProxy), m_socket->errorString());
    }

    void onClosed()
    {
        if (m_phase == Phase::Done)
            return;
        // The last bytes may arrive together with the close.
        m_buffer += m_socket->readAll();
        parse();
        if (m_phase == Phase::Done)
            return;
        // Until-close bodies end here; with no head at all the server sent nothing; anything else
        // means the head, a length-bounded body or a chunk was cut short.
        if (m_phase == Phase::UntilClose)
            complete();
        else if (m_phase == Phase::Head && m_buffer.isEmpty() && m_result.status == 0)
            fail(QNetworkReply::RemoteHostClosedError,
                 QStringLiteral("The server closed the connection without replying"));
        else
            fail(QNetworkReply::RemoteHostClosedError,
                 QStringLiteral("The server closed the connection before the whole reply arrived"));
    }

    void complete()
    {
        m_phase = Phase::Done;
        m_result.completed = true;
        // abort drops the connection at once; finished only posts a queued call, so the exchange
        // is deleted later, outside this handler.
        m_socket->abort();
        finished();
    }

    void fail(int code, const QString& info)
    {
        m_phase = Phase::Done;
        m_result.completed = false;
        m_result.errorCode = code;
        m_result.errorInfo = info;
        // A failed exchange never hands out part of a reply.
        m_result.body.clear();
        m_socket->abort();
        finished();
    }

    // Takes at most `wanted` body bytes from the buffer; false when the reply is too large.
    bool takeBody(qint64 wanted)
    {
        // Example: with 1000 bytes still wanted and 300 buffered, 300 are taken and m_remaining
        // becomes 700.
        const qsizetype n = qsizetype(qMin<qint64>(wanted, m_buffer.size() - m_pos));
        m_result.body.append(m_buffer.constData() + m_pos, n);
        m_pos += n;
        m_remaining -= n;
        // The limit is checked on the body so far, which also bounds chunked and until-close
        // replies that announce no length.
        if (m_result.body.size() <= MaxReplyBytes)
            return true;
        fail(QNetworkReply::UnknownContentError,
             QStringLiteral("The reply is larger than %1 bytes").arg(MaxReplyBytes));
        return false;
    }

    // The next line of the buffer without its line break, or nullopt while it is incomplete.
    std::optional<QByteArray> takeLine()
    {
        // Searches from m_pos, so bytes already consumed are skipped; both LF and CRLF end a line.
        const qsizetype nl = m_buffer.indexOf('\n', m_pos);
        if (nl < 0)
            return std::nullopt;
        QByteArray line = m_buffer.mid(m_pos, nl - m_pos);
        if (line.endsWith('\r'))
            line.chop(1);
        m_pos = nl + 1;
        return line;
    }

    void parse()
    {
        // Steps run while they make progress; a step returns false when it needs more bytes or the
        // reply has ended.
        while (m_phase != Phase::Done && parseStep()) {
        }
        if (m_phase != Phase::Done) {
            // Consumed bytes are dropped only while parsing goes on, so the buffer holds just what
            // is unparsed between reads.
            m_buffer.remove(0, m_pos);
            m_pos = 0;
        }
    }

    // One step of the reply; false when it needs more bytes (or it has ended).
    bool parseStep()
    {
        switch (m_phase) {
        case Phase::Head:
            return parseHead();
        case Phase::Length:
            // Takes what is there; the reply is complete once exactly the announced length
            // arrived, and any bytes past it are left unread.
            if (!takeBody(m_remaining))
                return false;
            if (m_remaining == 0)
                complete();
            return false;
        case Phase::UntilClose:
            // The result is not needed: if the body grew too large, takeBody has already failed
            // the exchange and the phase is Done.
            takeBody(m_buffer.size() - m_pos);
            return false;
        case Phase::ChunkSize: {
            const auto line = takeLine();
            if (!line)
                return tooLongLine();
            bool ok = false;
            // Chunk extensions after ';' are ignored; the size is hex, so "1a;x=y" announces 26
            // bytes.
            const qsizetype extension = line->indexOf(';');
            const QByteArray size = (extension < 0 ? *line : line->left(extension)).trimmed();
            m_remaining = size.toLongLong(&ok, 16);
            // toLongLong also fails on a size too large for 64 bits, so that counts as damage too.
            if (!ok || size.isEmpty() || m_remaining < 0) {
                fail(QNetworkReply::ProtocolFailure, QStringLiteral("The reply's chunked body is damaged"));
                return false;
            }
            // A zero size is the last chunk; only the trailer follows.
            m_phase = m_remaining == 0 ? Phase::Trailer : Phase::ChunkData;
            return true;
        }
        case Phase::ChunkData:
            if (!takeBody(m_remaining))
                return false;
            // More of this chunk is still to come.
            if (m_remaining > 0)
                return false;
            m_phase = Phase::ChunkEnd;
            return true;
        case Phase::ChunkEnd: {
            const auto line = takeLine();
            if (!line)
                return tooLongLine();
            // The line after a chunk's data must be empty; anything else means the size did not
            // match the data.
            if (!line->isEmpty()) {
                fail(QNetworkReply::ProtocolFailure, QStringLiteral("The reply's chunked body is damaged"));
                return false;
            }
            m_phase = Phase::ChunkSize;
            return true;
        }
        case Phase::Trailer: {
            const auto line = takeLine();
            if (!line)
                return tooLongLine();
            // Trailer lines are read and ignored until the empty line that ends the reply.
            if (line->isEmpty())
                complete();
            return m_phase != Phase::Done;
        }
        case Phase::Done:
            break;
        }
        return false;
    }

    bool tooLongLine()
    {
        // An incomplete line longer than MaxHeadBytes fails; below that the exchange waits for
        // more bytes.
        if (m_buffer.size() - m_pos > MaxHeadBytes)
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("The reply holds a line that is too long"));
        return false;
    }

    bool parseHead()
    {
        // The head ends at the first empty line.
        qsizetype end = -1;
        // The head ends at a line break followed at once by LF or CRLF, so "\n\n", "\r\n\r\n" and
        // "\r\n\n" all end it.
        for (qsizetype nl = m_buffer.indexOf('\n', m_pos); nl >= 0; nl = m_buffer.indexOf('\n', nl + 1)) {
            const qsizetype next = nl + 1;
            if (next < m_buffer.size() && m_buffer.at(next) == '\n') {
                end = next + 1;
                break;
            }
            if (next + 1 < m_buffer.size() && m_buffer.at(next) == '\r' && m_buffer.at(next + 1) == '\n') {
                end = next + 2;
                break;
            }
        }
        // Without the end yet, the exchange waits, unless the partial head is already past
        // MaxHeadBytes.
        if (end < 0) {
            if (m_buffer.size() - m_pos > MaxHeadBytes)
                fail(QNetworkReply::ProtocolFailure, QStringLiteral("The reply's header is too large"));
            return false;
        }
        // Split on LF only; a trailing CR on each line goes away with the trims below.
        const QList<QByteArray> lines = m_buffer.mid(m_pos, end - m_pos).split('\n');
        m_pos = end;

        // Example: "HTTP/1.1 200 OK" gives status 200 and reason "OK"; the reason may be missing.
        static const QRegularExpression statusLine(QStringLiteral("^HTTP/\\d\\.\\d +(\\d{3})(?: (.*))?$"));
        const auto m = statusLine.match(QString::fromLatin1(lines.value(0).trimmed()));
        if (!m.hasMatch()) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("The server's reply is not HTTP"));
            return false;
        }
        const int status = m.captured(1).toInt();
        // Interim replies such as 100 are skipped and parsing resumes at the next head; 101 is
        // taken as the final reply.
        if (status >= 100 && status < 200 && status != 101)
            return true; // an interim reply; the real one follows

        m_result.status = status;
        m_result.reason = m.captured(2).trimmed();
        QList<QPair<QByteArray, QByteArray>> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& raw = lines.at(i);
            if (raw.trimmed().isEmpty())
                continue;
            // An obsolete folded line is joined to the previous header's value with one blank.
            if ((raw.startsWith(' ') || raw.startsWith('\t')) && !headers.isEmpty()) {
                headers.back().second += ' ' + raw.trimmed(); // a folded line continues the previous header
                continue;
            }
            const qsizetype colon = raw.indexOf(':');
            // Lines without a colon, or with nothing before it, are dropped; names are lowercased
            // for the comparisons below.
            if (colon > 0)
                headers.append({raw.left(colon).trimmed().toLower(), raw.mid(colon + 1).trimmed()});
        }

        QByteArray transferEncoding;
        QByteArray contentLength;
        bool hasLength = false;
        for (const auto& [name, value] : headers) {
            if (name == "content-type")
                m_result.contentType = value;
            else if (name == "set-cookie")
                m_result.setCookies.append(value);
            else if (name == "transfer-encoding")
                transferEncoding = value.toLower();
            else if (name == "content-length") {
                // Repeated Content-Length headers are accepted only when their trimmed values are
                // equal: "10" twice passes, "10" and "11" fail.
                if (hasLength && value != contentLength) {
                    fail(QNetworkReply::ProtocolFailure,
                         QStringLiteral("The reply's Content-Length is invalid"));
                    return false;
                }
                contentLength = value;
                hasLength = true;
            }
        }

        // HEAD replies, 204, 304 and 1xx (only 101 gets this far) end with the head, even when a
        // length is announced.
        if (m_headRequest || status == 204 || status == 304 || status < 200) {
            complete();
            return false;
        }
        // The body is chunked only when chunked is the last coding: "gzip, chunked" is chunked,
        // "chunked, gzip" is read until close.
        if (transferEncoding.split(',').last().trimmed() == "chunked") {
            m_phase = Phase::ChunkSize;
            return true;
        }
        // Any other transfer coding, or no length at all, is read until the server closes; a
        // Content-Length beside a Transfer-Encoding is ignored.
        if (!transferEncoding.isEmpty() || !hasLength) {
            m_phase = Phase::UntilClose;
            return true;
        }
        bool ok = false;
        // toLongLong refuses anything but digits, such as "12abc" or "10, 10".
        m_remaining = contentLength.toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("The reply's Content-Length is invalid"));
            return false;
        }
        // An announced length over the limit fails before any of the body is read.
        if (m_remaining > MaxReplyBytes) {
            fail(QNetworkReply::UnknownContentError,
                 QStringLiteral("The reply is larger than %1 bytes").arg(MaxReplyBytes));
            return false;
        }
        if (m_remaining == 0) {
            complete();
            return false;
        }
        m_phase = Phase::Length;
        return true;
    }

    Address m_address;
    Route m_route;
    QByteArray m_request;
    bool m_headRequest;
    QTcpSocket* m_socket = nullptr;
    qint64 m_written = 0;
    QByteArray m_buffer;
    qsizetype m_pos = 0; // parsed up to here
    Phase m_phase = Phase::Head;
    qint64 m_remaining = 0;
    Result m_result;
};

// m_timer bounds the whole request (RequestTimeout) and m_idle the silence between bytes
// (IdleTimeout); both are single-shot and started by Execute.
Inet::Inet(QObject* parent)
    : QObject(parent), m_cookies(new QNetworkCookieJar(this)), m_timer(new QTimer(this)), m_idle(new QTimer(this))
{
    // AccessType 0 means the desktop's proxy; on Linux Qt reads it from http_proxy and friends.
    static const bool systemProxy = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    Q_UNUSED(systemProxy);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { timeOut(QStringLiteral("The request timed out")); });
    m_idle->setSingleShot(true);
    connect(m_idle, &QTimer::timeout, this, [this] {
        // IdleTimeout is in milliseconds: 30000 is shown as "30 s".
        timeOut(QStringLiteral("Nothing arrived from the server in %1 s").arg(IdleTimeout / 1000.0));
    });
}

Inet::~Inet() = default;

// The proxy for a request; problem tells why the named proxy cannot be used.
Inet::Route Inet::route(const QUrl& url, QString* problem) const
{
    // The scheme decides whether a named proxy is reached through a tunnel or by an absolute URI.
    const bool https = url.scheme() == QLatin1String("https");
    const auto through = [https](const QNetworkProxy& httpProxy) {
        // HTTPS goes through a CONNECT tunnel, which the socket makes itself; plain
        // HTTP asks the proxy for the absolute URI.
        if (https)
            return Route{Route::SocketProxy, httpProxy};
        return Route{Route::HttpProxy, httpProxy};
    };

    // icDirect uses no proxy at all.
    if (AccessType == icDirect)
        return {};
    // Every access type other than direct and named asks Qt for the system's proxy for this URL;
    // only the first answer is used, and none means direct.
    if (AccessType != icNamedProxy) {
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        const QNetworkProxy proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
        switch (proxy.type()) {
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy: {
            // The caching kind only serves QNetworkAccessManager, so it is rebuilt as a plain HTTP
            // proxy with the same host, port and credentials.
            QNetworkProxy http(QNetworkProxy::HttpProxy, proxy.hostName(), proxy.port(), proxy.user(),
                               proxy.password());
            return through(http);
        }
        case QNetworkProxy::Socks5Proxy:
            return Route{Route::SocketProxy, proxy};
        // Any other proxy type leaves the request direct.
        default:
            return {};
        }
    }

    // "HTTP=host:port", "HTTPS=host:port", a list of them, or a bare "host:port".
    // The parts come from the user's fields, so blanks around host and port are
    // not part of them.
    const QString wanted = https ? QStringLiteral("https") : QStringLiteral("http");
    // An entry starts with a name and '=' at the start of the text or after a blank or ';'.
    static const QRegularExpression entryStart(
        QStringLiteral("(?:^|[\\s;])\\s*([A-Za-z][A-Za-z0-9+.-]*)\\s*="));
    QList<QPair<QString, QString>> entries; // (name, value)
    QRegularExpressionMatchIterator it = entryStart.globalMatch(Proxy);
    QList<QRegularExpressionMatch> starts;
    while (it.hasNext())
        starts.append(it.next());
    // With no "name=" at all, the whole text is the server.
    if (starts.isEmpty()) {
        entries.append({QString(), Proxy});
    } else {
        for (qsizetype i = 0; i < starts.size(); ++i) {
            const qsizetype from = starts.at(i).capturedEnd(0);
            const qsizetype to = i + 1 < starts.size() ? starts.at(i + 1).capturedStart(0) : Proxy.size();
            entries.append({starts.at(i).captured(1), Proxy.mid(from, to - from)});
        }
    }
    // The first entry serves when none names the scheme: with https, "HTTP=a:80;HTTPS=b:443" gives
    // b:443, and "HTTP=a:80" alone gives a:80.
    QString server = entries.first().second;
    for (const auto& [name, value] : entries) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
            server = value;
            break;
        }
    }
    server = server.trimmed();
    while (server.endsWith(QLatin1Char(';')))
        server.chop(1);
    const qsizetype schemeEnd = server.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0)
        server = server.mid(schemeEnd + 3);
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);

    const qsizetype bracket = server.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    // Only a colon after the last ']' separates the port, so "[::1]:8080" splits while "[::1]" has
    // no port.
    const bool hasPort = colon > bracket;
    QString host = (hasPort ? server.left(colon) : server).trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // problem is written without a check, so every caller passes a string.
    if (host.isEmpty()) {
        *problem = QStringLiteral("Invalid proxy server");
        return {};
    }
    bool ok = false;
    const uint port = hasPort ? server.mid(colon + 1).trimmed().toUInt(&ok) : 0;
    // A port is required: without one ok stays false and the route reports an invalid port.
    if (!ok || port == 0 || port > 65535) {
        *problem = QStringLiteral("Invalid proxy port");
        return {};
    }
    return through(QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port)));
}

// Reports the failure from a queued call, so StateChanged never fires inside Execute;
// m_failPending keeps StillExecuting true until then.
void Inet::failLater(int code, const QString& info)
{
    m_failPending = true;
    const quint64 id = m_request;
    QMetaObject::invokeMethod(
        this,
        [this, id, code, info] {
            // A Cancel or a new Execute in between has changed m_request, and the failure is
            // dropped.
            if (id != m_request)
                return;
            m_failPending = false;
            m_timer->stop();
            m_responseCode = code;
            m_responseInfo = info;
            setState(icError);
        },
        Qt::QueuedConnection);
}

void Inet::Execute(const QString& url, const QString& operation, const QByteArray& data,
                   const QString& headers)
{
    // One request at a time per instance.
    if (StillExecuting())
        throw RuntimeError(err::StillExecuting, QStringLiteral("Still executing last request"));
    // parseAddress throws InvalidUrl before any state changes, so the previous reply stays
    // readable.
    Address address = parseAddress(url, Protocol == icHTTPS, RemotePort);

    // The new id makes callbacks and queued calls of any earlier request compare unequal and be
    // ignored.
    ++m_request;
    m_body.clear();
    m_readPos = 0;
    m_responseCode = 0;
    m_responseInfo.clear();
    m_lastState = icNone;
    m_timer->stop();
    // A timeout of zero or less leaves that timer off.
    if (RequestTimeout > 0)
        m_timer->start(RequestTimeout);
    m_idle->stop();
    if (IdleTimeout > 0)
        m_idle->start(IdleTimeout);

    QString proxyProblem;
    Route way = route(address.url, &proxyProblem);
    // An unusable named proxy is reported asynchronously, the same way as a network failure.
    if (!proxyProblem.isEmpty()) {
        failLater(QNetworkReply::ProxyNotFoundError, proxyProblem);
        return;
    }

    // " post " becomes "POST"; an empty operation means GET.
    QByteArray verb = operation.trimmed().toUpper().toLatin1();
    if (verb.isEmpty())
        verb = "GET";
    // Every verb other than GET and HEAD sends data and a Content-Length, even "Content-Length: 0"
    // for empty data.
    const bool sendsBody = verb != "GET" && verb != "HEAD";

    // Our defaults first; a header of the caller's replaces the one of the same name.
    using Field = QPair<QByteArray, QByteArray>;
    QList<Field> fields{
        {"Host", address.authority},
        {"User-Agent", QByteArrayLiteral("Brondel/" BRONDEL_VERSION)},
        {"Accept", "*/*"},
        {"Connection", "close"},
    };
    // Only POST gets a default content type; the caller's headers may replace it.
    if (verb == "POST")
        fields.append(Field("Content-Type", "application/x-www-form-urlencoded"));
    if (sendsBody)
        fields.append(Field("Content-Length", QByteArray::number(data.size())));
    QStringList cookies;
    // Cookies come from replies this instance received earlier, matched against the URL's host and
    // path.
    for (const QNetworkCookie& cookie : m_cookies->cookiesForUrl(address.url))
        cookies << QString::fromLatin1(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    if (!cookies.isEmpty())
        fields.append(Field("Cookie", cookies.join(QStringLiteral("; ")).toLatin1()));
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    // One "Name: value" per line, LF or CRLF; "Content-Type: text/xml" replaces the default, "X-A:
    // 1" is appended, and a line with nothing before its colon is skipped.
    for (const QString& line : headers.split(lineBreak, Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLatin1();
        const QByteArray value = line.mid(colon + 1).trimmed().toLatin1();
        bool replaced = false;
        for (auto& field : fields) {
            if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
                field.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            fields.append(Field(name, value));
    }

    const QByteArray target = way.kind == Route::HttpProxy
                                  ? QByteArray("http://") + address.authority + address.target
                                  : address.target;
    QByteArray request = verb + ' ' + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : fields)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (sendsBody)
        request += data;

    const quint64 id = m_request;
    m_exchange = new Exchange(std::move(address), std::move(way), std::move(request), verb == "HEAD", this);
    // Each callback posts a queued call carrying the id, so Inet's handlers never run inside a
    // socket signal and stale ones are dropped.
    m_exchange->stateChanged = [this, id](int state) {
        QMetaObject::invokeMethod(
            this, [this, id, state] { onExchangeState(id, state); }, Qt::QueuedConnection);
    };
    // Called directly; it restarts the idle timer only while it runs, so a zero IdleTimeout stays
    // off.
    m_exchange->activity = [this] {
        if (m_idle->isActive())
            m_idle->start();
    };
    m_exchange->finished = [this, id] {
        QMetaObject::invokeMethod(
            this, [this, id] { onExchangeFinished(id); }, Qt::QueuedConnection);
    };
    m_exchange->start();
}

void Inet::onExchangeState(quint64 id, int state)
{
    if (id == m_request && m_exchange)
        setState(state);
}

void Inet::onExchangeFinished(quint64 id)
{
    // A stale request, or an exchange already dropped by a timeout or Cancel.
    if (id != m_request || !m_exchange)
        return;
    // The result and URL are taken before dropExchange deletes the exchange.
    Exchange::Result result = m_exchange->takeResult();
    const QUrl url = m_exchange->url();
    dropExchange();
    // The request timer is stopped here; dropExchange already stopped the idle one.
    m_timer->stop();

    if (!result.completed) {
        m_responseCode = result.errorCode;
        m_responseInfo = result.errorInfo;
        setState(icError);
        return;
    }
    // Any answer with a status is a completed response; the caller judges 404 or 500 by the body.
    m_responseCode = result.status;
    m_responseInfo = result.reason;
    m_body = std::move(result.body);
    m_readPos = 0;
    // A fresh decoder for each body, chosen by the reply's charset.
    m_decoder = decoderFor(result.contentType);
    // Cookies are stored against the request's URL, so later requests to the same site send them
    // back.
    for (const QByteArray& header : std::as_const(result.setCookies))
        m_cookies->setCookiesFromUrl(QNetworkCookie::parseCookies(header), url);

    // A handler may start the next request or delete this instance.
    const QPointer<Inet> self(this);
    // Received, then completed; the second is skipped when a handler deleted this instance or
    // started a new request.
    setState(icResponseReceived);
    if (self && id == m_request)
        setState(icResponseCompleted);
}

void Inet::timeOut(const QString& info)
{
    // No exchange means the request already finished or a failure is already pending.
    if (!m_exchange)
        return;
    dropExchange();
    // The exchange is dropped first, so nothing it still posts can report after the timeout.
    failLater(QNetworkReply::TimeoutError, info);
}

void Inet::dropExchange()
{
    // Never called from inside the exchange: it reports only through queued calls.
    m_idle->stop();
    // Deleting the exchange deletes its socket, a child, which ends the connection.
    delete m_exchange;
    m_exchange = nullptr;
}

void Inet::setState(int state)
{
    // Progress only goes forward; the final states are always reported.
    if (state != icError && state != icResponseCompleted && state <= m_lastState)
        return;
    m_lastState = state;
    emit StateChanged(state);
}

QString Inet::GetChunk(int maxBytes, int dataType)
{
    Q_UNUSED(dataType); // the body is always handed out as text
    if (!m_decoder.isValid())
        m_decoder = QStringDecoder(QStringDecoder::Utf8);
    // A maxBytes below 1 is taken as 1.
    const qsizetype step = qMax(1, maxBytes);
    QString text;
    // An empty piece ends the caller's loop, so keep going while the decoder
    // is only holding back the start of a multibyte character.
    while (text.isEmpty() && m_readPos < m_body.size()) {
        const qsizetype n = qMin(step, m_body.size() - m_readPos);
        // The decoder keeps its state between calls, so a character split across pieces is joined:
        // for "é" (two bytes) with maxBytes 1, the first byte yields nothing, the loop takes the
        // second and returns "é".
        text = m_decoder.decode(QByteArrayView(m_body).sliced(m_readPos, n));
        m_readPos += n;
    }
    return text;
}

QString Inet::ReadWholeReply()
{
    if (!m_decoder.isValid())
        m_decoder = QStringDecoder(QStringDecoder::Utf8);
    // Decodes the rest of the body from m_readPos and then frees it, so a later GetChunk returns
    // empty.
    const QString text = m_decoder.decode(QByteArrayView(m_body).sliced(m_readPos));
    m_body.clear();
    m_readPos = 0;
    return text;
}

void Inet::Cancel()
{
    // The new id makes any queued report of the cancelled request be dropped, so a cancelled
    // request raises no StateChanged.
    ++m_request;
    m_failPending = false;
    m_timer->stop();
    dropExchange();
}

bool Inet::StillExecuting() const
{
    // Also true between failLater and its queued report.
    return m_exchange || m_failPending;
}

void Inet::installExtraCertificates()
{
    // A PEM file named by the environment; with none set, or nothing readable in it, the default
    // configuration is left unchanged.
    const QString file = qEnvironmentVariable("BRONDEL_CA_FILE");
    if (file.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    if (extra.isEmpty())
        return;
    // Setting any CA list stops Qt from loading the system's roots on demand, so
    // the system's roots go into the list explicitly.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    if (cas.isEmpty())
        cas = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& cert : extra) {
        // Certificates already in the list are not added twice.
        if (!cas.contains(cert))
            cas.append(cert);
    }
    config.setCaCertificates(cas);
    // The default configuration applies to sockets created afterwards.
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace brondel
