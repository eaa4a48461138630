#pragma once

// A raw HTTP exchange for the simulator's tests: the request goes out byte for
// byte, the answer is read until the server closes.

#include <QByteArray>
#include <QTcpSocket>

namespace brondel::test {

constexpr int kRawWaitMs = 15000;

struct Answer {
    QByteArray raw;
    QByteArray statusLine;
    QByteArray head;
    QByteArray body;
    bool closedByServer = false;

    int status() const { return statusLine.split(' ').value(1).toInt(); }
    // First header of that name (any case); null when absent.
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

inline Answer parseAnswer(const QByteArray& raw, bool closed)
{
    Answer a;
    a.raw = raw;
    a.closedByServer = closed;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? raw : raw.left(end);
    a.statusLine = head.left(head.indexOf("\r\n"));
    a.head = head;
    a.body = end < 0 ? QByteArray() : raw.mid(end + 4);
    return a;
}

// Reads until the peer closes; stops early (closedByServer false) when nothing
// arrives for kRawWaitMs. Works for QSslSocket too.
inline Answer readToClose(QTcpSocket& s, QByteArray already = {})
{
    QByteArray raw = std::move(already);
    bool closed = false;
    for (;;) {
        raw += s.readAll();
        if (s.state() != QAbstractSocket::ConnectedState) {
            closed = true;
            break;
        }
        if (!s.waitForReadyRead(kRawWaitMs) && s.state() == QAbstractSocket::ConnectedState)
            break;
    }
    raw += s.readAll();
    return parseAnswer(raw, closed);
}

inline bool connectTo(QTcpSocket& s, const QString& hostPort)
{
    const qsizetype colon = hostPort.lastIndexOf(u':');
    s.connectToHost(hostPort.left(colon), quint16(hostPort.mid(colon + 1).toUInt()));
    return s.waitForConnected(kRawWaitMs);
}

inline Answer exchange(const QString& hostPort, const QByteArray& request)
{
    QTcpSocket s;
    if (!connectTo(s, hostPort))
        return {};
    s.write(request);
    return readToClose(s);
}

} // namespace brondel::test
