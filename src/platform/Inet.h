#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>

class QNetworkCookieJar;
class QTimer;

namespace brondel {

// The Internet transfer component: one asynchronous HTTP or HTTPS request at a
// time per instance, with its own cookies kept across its requests.
//
// States reported by StateChanged: 1 resolving, 3 connecting, 4 connected,
// 5 requesting, 6 request sent, 7 receiving response, 8 response received,
// 11 error, 12 response completed. Callers act only on 11 and 12.
class Inet : public QObject
{
    Q_OBJECT
public:
    enum Protocols { icHTTP = 4, icHTTPS = 5 };
    enum AccessTypes { icUseDefault = 0, icDirect = 1, icNamedProxy = 2 };
    enum States {
        icNone = 0,
        icResolvingHost = 1,
        icConnecting = 3,
        icConnected = 4,
        icRequesting = 5,
        icRequestSent = 6,
        icReceivingResponse = 7,
        icResponseReceived = 8,
        icError = 11,
        icResponseCompleted = 12
    };

    static constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024;

    explicit Inet(QObject* parent = nullptr);
    ~Inet() override;

    // Settings for the next Execute.
    int Protocol = icHTTP;
    int RemotePort = 80;
    QString Proxy;            // "HTTP=host:port" or "HTTPS=host:port" with AccessType 2 (blanks around
                              // host and port are ignored)
    int AccessType = icUseDefault;
    int RequestTimeout = 0;   // ms from Execute to the outcome, however the server paces it; 0 = no limit
    // ms in which nothing moves either way before the request fails (a server that went
    // silent, a connection dropped on the way); 0 = none. Also bounds a request without a
    // RequestTimeout, which would otherwise keep the instance busy for good.
    int IdleTimeout = 60000;

    // Starts the request and returns at once. url has no scheme: host[:port]/path?query.
    // Path and query go out byte for byte as given; only what cannot stand in a request
    // target is percent-encoded: '#', blanks, control characters, non-ASCII (as UTF-8) and
    // a '%' that is not followed by two hex digits. Throws RuntimeError (err::StillExecuting)
    // while a request is open, and RuntimeError (err::InvalidUrl) for an address that
    // cannot be requested (no host, a host with blanks, a port outside 1 to 65535).
    void Execute(const QString& url, const QString& operation = QString(), const QByteArray& data = QByteArray(),
                 const QString& headers = QString());
    // Up to maxBytes of the reply body as text; empty once the body is used up.
    QString GetChunk(int maxBytes, int dataType = 0);
    // The rest of the reply body as text at once, used up as GetChunk uses it. Lets no
    // other events run, so the caller (and this instance) stay as they were.
    QString ReadWholeReply();
    // Abandons the running request; no further StateChanged for it.
    void Cancel();

    bool StillExecuting() const;
    int ResponseCode() const { return m_responseCode; }      // HTTP status, or the transport error code
    QString ResponseInfo() const { return m_responseInfo; }  // reason phrase or error text

    // Adds the PEM certificates named by BRONDEL_CA_FILE to the trusted ones; called once at start.
    static void installExtraCertificates();

signals:
    void StateChanged(int state);

private:
    class Exchange;
    struct Route;

    Route route(const QUrl& url, QString* problem) const;
    void failLater(int code, const QString& info);
    void onExchangeState(quint64 id, int state);
    void onExchangeFinished(quint64 id);
    void timeOut(const QString& info); // the open request ends in state 11 with info
    void dropExchange();
    void setState(int state);

    QNetworkCookieJar* m_cookies;
    QTimer* m_timer;            // RequestTimeout of the open request
    QTimer* m_idle;             // IdleTimeout of the open request
    Exchange* m_exchange = nullptr;
    QByteArray m_body;
    qsizetype m_readPos = 0;
    QStringDecoder m_decoder;
    int m_responseCode = 0;
    QString m_responseInfo;
    int m_lastState = icNone;
    quint64 m_request = 0;      // bumped by every Execute and Cancel; queued work for an older one is void
    bool m_failPending = false; // a request that could not go on is reporting its error
};

} // namespace brondel
