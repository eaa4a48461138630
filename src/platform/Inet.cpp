#include "Inet.h"

#include "RuntimeError.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace brondel {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// QUrl's tolerant parser treats every '%' of a component as literal as soon as
// one of them is not followed by two hex digits, which would turn the callers'
// "%20" into "%2520". Escaping only the stray ones keeps the rest as given.
QByteArray escapeStrayPercents(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '%' && !(i + 2 < in.size() && isHexDigit(in.at(i + 1)) && isHexDigit(in.at(i + 2))))
            out.append("%25");
        else
            out.append(c);
    }
    return out;
}

QStringDecoder decoderFor(const QByteArray& contentType)
{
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

} // namespace

Inet::Inet(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    // AccessType 0 means the desktop's proxy; on Linux Qt reads it from http_proxy and friends.
    static const bool systemProxy = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    Q_UNUSED(systemProxy);
}

Inet::~Inet()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QUrl Inet::buildUrl(const QString& address) const
{
    QString full = address;
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    qsizetype hostEnd = full.indexOf(authorityEnd);
    if (hostEnd < 0)
        hostEnd = full.size();
    const QString authority = full.left(hostEnd);
    const QString hostPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    const bool hasPort = hostPort.startsWith(QLatin1Char('[')) ? hostPort.contains(QLatin1String("]:"))
                                                               : hostPort.contains(QLatin1Char(':'));
    if (!hasPort)
        full.insert(hostEnd, QLatin1Char(':') + QString::number(RemotePort));

    const QByteArray scheme = Protocol == icHTTPS ? "https://" : "http://";
    const QUrl url = QUrl::fromEncoded(scheme + escapeStrayPercents(full.toUtf8()), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        throw RuntimeError(err::InvalidUrl, QStringLiteral("Invalid URL: ") + address);
    return url;
}

// Sets the instance's proxy for the next request; returns why it cannot be used, or "".
QString Inet::applyProxy()
{
    if (AccessType == icDirect) {
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return {};
    }
    if (AccessType != icNamedProxy) {
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        return {};
    }

    // "HTTP=host:port", "HTTPS=host:port", a list of them, or a bare "host:port".
    const QString wanted = Protocol == icHTTPS ? QStringLiteral("https") : QStringLiteral("http");
    static const QRegularExpression separators(QStringLiteral("[\\s;]+"));
    QString server;
    bool found = false;
    for (const QString& entry : Proxy.split(separators, Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        const QString value = entry.mid(eq + 1);
        if (eq >= 0 && entry.left(eq).compare(wanted, Qt::CaseInsensitive) == 0) {
            server = value;
            found = true;
            break;
        }
        if (!found) {
            server = value;
            found = true;
        }
    }
    const qsizetype schemeEnd = server.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0)
        server = server.mid(schemeEnd + 3);
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);

    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    QString host = colon < 0 ? server : server.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return QStringLiteral("Invalid proxy server");
    bool ok = false;
    const uint port = colon < 0 ? 0 : server.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return QStringLiteral("Invalid proxy port");
    m_manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port)));
    return {};
}

void Inet::failLater(int code, const QString& info)
{
    m_failPending = true;
    const quint64 id = m_request;
    QMetaObject::invokeMethod(
        this,
        [this, id, code, info] {
            if (id != m_request)
                return;
            m_failPending = false;
            m_responseCode = code;
            m_responseInfo = info;
            setState(icError);
        },
        Qt::QueuedConnection);
}

void Inet::Execute(const QString& url, const QString& operation, const QByteArray& data,
                   const QString& headers)
{
    if (StillExecuting())
        throw RuntimeError(err::StillExecuting, QStringLiteral("Still executing last request"));
    const QUrl target = buildUrl(url);

    ++m_request;
    m_body.clear();
    m_readPos = 0;
    m_responseCode = 0;
    m_responseInfo.clear();
    m_lastState = icNone;
    m_tooLarge = false;

    const QString proxyProblem = applyProxy();
    if (!proxyProblem.isEmpty()) {
        failLater(QNetworkReply::ProxyNotFoundError, proxyProblem);
        return;
    }

    QNetworkRequest request(target);
    // The callers look at the first answer themselves, as the server sent it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Plain HTTP/1.1 keeps what goes over the wire (and through proxies) predictable.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (RequestTimeout > 0)
        request.setTransferTimeout(RequestTimeout);
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    for (const QString& line : headers.split(lineBreak, Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            request.setRawHeader(line.left(colon).trimmed().toLatin1(),
                                 line.mid(colon + 1).trimmed().toLatin1());
    }

    const QByteArray verb = operation.trimmed().toUpper().toLatin1();
    QNetworkReply* reply = nullptr;
    if (verb.isEmpty() || verb == "GET") {
        reply = m_manager->get(request);
    } else if (verb == "POST") {
        if (!request.hasRawHeader("Content-Type"))
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = m_manager->post(request, data);
    } else if (verb == "HEAD") {
        reply = m_manager->head(request);
    } else {
        reply = m_manager->sendCustomRequest(request, verb, data);
    }
    m_reply = reply;

    const quint64 id = m_request;
    connect(reply, &QNetworkReply::requestSent, this, [this, id] {
        if (id == m_request)
            setState(icRequestSent);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] {
        if (id == m_request)
            setState(icReceivingResponse);
    });
    connect(reply, &QNetworkReply::finished, this, &Inet::onFinished);
    // Every reply the program expects is small; a server that sends without end
    // must not be able to fill the memory.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, id](qint64 received, qint64) {
        if (id != m_request || !m_reply || received <= MaxReplyBytes)
            return;
        m_tooLarge = true;
        m_reply->abort();
    });
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (id == m_request && m_reply)
                setState(icRequesting);
        },
        Qt::QueuedConnection);
}

void Inet::onFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool completed = status.isValid() && !m_tooLarge;
    if (completed) {
        // Any answer with a status is a completed response; the caller judges 404 or 500 by the body.
        m_responseCode = status.toInt();
        m_responseInfo =
            QString::fromLatin1(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        m_body = reply->readAll();
        m_readPos = 0;
        m_decoder = decoderFor(reply->rawHeader("Content-Type"));
    } else if (m_tooLarge) {
        m_responseCode = QNetworkReply::UnknownContentError;
        m_responseInfo = QStringLiteral("The reply is larger than %1 bytes").arg(MaxReplyBytes);
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Cancel disconnects before aborting, so an abort seen here is the transfer time-out.
        m_responseCode = QNetworkReply::TimeoutError;
        m_responseInfo = QStringLiteral("The request timed out");
    } else {
        m_responseCode = reply->error();
        m_responseInfo = reply->errorString();
    }
    dropReply();

    if (!completed) {
        setState(icError);
        return;
    }
    // A handler may start the next request or delete this instance.
    const QPointer<Inet> self(this);
    const quint64 id = m_request;
    setState(icResponseReceived);
    if (self && id == m_request)
        setState(icResponseCompleted);
}

void Inet::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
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
    const qsizetype step = qMax(1, maxBytes);
    QString text;
    // An empty piece ends the caller's loop, so keep going while the decoder
    // is only holding back the start of a multibyte character.
    while (text.isEmpty() && m_readPos < m_body.size()) {
        const qsizetype n = qMin(step, m_body.size() - m_readPos);
        text = m_decoder.decode(QByteArrayView(m_body).sliced(m_readPos, n));
        m_readPos += n;
    }
    return text;
}

void Inet::Cancel()
{
    ++m_request;
    m_failPending = false;
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

bool Inet::StillExecuting() const
{
    return m_reply || m_failPending;
}

void Inet::installExtraCertificates()
{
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
        if (!cas.contains(cert))
            cas.append(cert);
    }
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace brondel
