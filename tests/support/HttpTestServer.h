#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>

class QSslCertificate;
class QSslKey;
class QTcpServer;
class QTcpSocket;

namespace brondel::test {

struct RecordedRequest {
    QByteArray raw;     // every byte received for this request (request line, headers, body)
    QByteArray method;  // "GET"
    QByteArray target;  // request target exactly as sent ("/path?query" or "http://host/path" via proxy)
    QByteArray version; // "HTTP/1.1"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Value of the first header with that name (any case); null when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct ScriptedReply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers, e.g. Set-Cookie
    int delayMs = 0;                              // wait before answering (for time-out tests)
    bool closeWithoutReply = false;
    int trickleMs = 0;                            // the body one byte at a time, this many ms apart
    QByteArray raw;                               // sent as the whole reply instead, then closed
};

// A loopback HTTP/1.0 and 1.1 server answering from a script. Bodies are sent with
// Content-Length and the connection is closed after every reply (a raw reply is
// sent as it is, for the framings that a well-behaved server never sends).
class HttpTestServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    bool listen(); // 127.0.0.1, any free port
    bool listenTls(const QSslCertificate& cert, const QSslKey& key);
    quint16 port() const;
    QString hostPort() const; // "127.0.0.1:<port>"

    void setDefaultReply(const ScriptedReply& r);
    void setReply(const QByteArray& pathPrefix, const ScriptedReply& r); // first matching prefix wins
    QList<RecordedRequest> requests() const;
    void clearRequests();
    bool waitForRequests(int count, int timeoutMs = 10000);

signals:
    void requestReceived();

private:
    void accept(qintptr descriptor);
    void onReadyRead(QTcpSocket* socket);
    const ScriptedReply& replyFor(const QByteArray& target) const;
    void answer(QTcpSocket* socket, const RecordedRequest& request, const ScriptedReply& reply);

    QTcpServer* m_server;
    bool m_tls = false;
    QSslConfiguration m_tlsConfig;
    ScriptedReply m_defaultReply;
    QList<QPair<QByteArray, ScriptedReply>> m_replies;
    QList<RecordedRequest> m_requests;
};

} // namespace brondel::test
