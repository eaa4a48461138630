/*
 * Tests TcpSocket against a local QTcpServer through the signals it emits. PeerServer is the far
 * end and can hold data back, so tests can tell bytes handed to the kernel from bytes the peer
 * really has. Events records every signal with its arguments and their order. The checks cover
 * that nothing fires from inside Connect or SendData, that SendComplete waits until the peer holds
 * every byte, and that progress counts up to the total. They also cover how failures and closes
 * are reported, and how Close and reconnecting change State.
 */
#include "platform/RuntimeError.h"
#include "platform/TcpSocket.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/ioctl.h>

using brondel::TcpSocket;

namespace {

// Upper bound in milliseconds for the QTRY waits; those return as soon as their condition holds,
// so the bound only costs time when a check fails.
constexpr int kWait = 30000;
// What a holding-back peer lets Qt read before it stops taking data.
constexpr qint64 kHeldBack = 64 * 1024;
// Far more than the loopback send and receive buffers of both ends hold.
constexpr qsizetype kLarge = 16 * 1024 * 1024;

// Deterministic capital letters from a fixed-seed linear congruential step. A given size always
// yields the same bytes, and a dropped or misordered chunk breaks the equality checks.
QByteArray payload(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char('A' + (x >> 16) % 26);
    }
    return data;
}

// Asks the system for a free port and closes the server when probe goes out of scope, so
// connecting to that port right after is expected to be refused.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The test's end of each connection: accepts, reads (unless told to hold
// back) and keeps what arrived per connection.
class PeerServer : public QObject
{
public:
    // Qt then reads at most kHeldBack bytes per peer, so the rest stays in the kernel and backs up
    // to the sending socket.
    bool holdBack = false;  // new peers stop reading after kHeldBack bytes
    // -1 never closes.
    qint64 closeAfter = -1; // a peer that has read this many bytes closes
    // Indices match: received[i] holds what peers[i] has read so far.
    QList<QTcpSocket*> peers;
    QList<QByteArray> received;

    bool start()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &PeerServer::accept);
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString port() const { return QString::number(m_server.serverPort()); }

    // Lets a holding-back peer read everything from now on.
    void resume(int i)
    {
        // readyRead is connected before the cap is lifted, and take runs once at once, because
        // data already in Qt's buffer raises no new readyRead.
        connect(peers[i], &QTcpSocket::readyRead, this, [this, i] { take(i); });
        // 0 means an unlimited read buffer.
        peers[i]->setReadBufferSize(0);
        take(i);
    }
    // Everything that has reached peer i, read or still in its buffers.
    qint64 arrived(int i) const { return received[i].size() + peers[i]->bytesAvailable() + inKernel(i); }
    // FIONREAD reports the bytes queued in the kernel's receive buffer; n stays 0 if the call
    // fails.
    qint64 inKernel(int i) const
    {
        int n = 0;
        ::ioctl(int(peers[i]->socketDescriptor()), FIONREAD, &n);
        return n;
    }

private:
    void accept()
    {
        // Takes every pending connection, since one newConnection signal may stand for several.
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            const int i = int(peers.size());
            peers.append(s);
            received.append(QByteArray());
            if (holdBack)
                s->setReadBufferSize(kHeldBack);
            else
                connect(s, &QTcpSocket::readyRead, this, [this, i] { take(i); });
        }
    }
    // Appends what peer i has buffered and, once closeAfter bytes are in, closes that peer's end.
    void take(int i)
    {
        received[i] += peers[i]->readAll();
        if (closeAfter >= 0 && received[i].size() >= closeAfter)
            peers[i]->disconnectFromHost();
    }

    QTcpServer m_server;
};

// Every event of a socket, with arguments and in order.
struct Events {
    // The spies keep each signal's arguments, and the extra connections build order.
    explicit Events(TcpSocket* s)
        : connected(s, &TcpSocket::ConnectEvent), arrival(s, &TcpSocket::DataArrival),
          progress(s, &TcpSocket::SendProgress), complete(s, &TcpSocket::SendComplete),
          closed(s, &TcpSocket::CloseEvent), error(s, &TcpSocket::Error)
    {
        QObject::connect(s, &TcpSocket::ConnectEvent, [this] { order << "connect"; });
        QObject::connect(s, &TcpSocket::DataArrival, [this] { order << "data"; });
        QObject::connect(s, &TcpSocket::SendProgress, [this] {
            // Consecutive SendProgress signals collapse into one "progress" entry, so order does
            // not depend on how many chunks the send took.
            if (order.isEmpty() || order.last() != QLatin1String("progress"))
                order << "progress";
        });
        QObject::connect(s, &TcpSocket::SendComplete, [this] { order << "complete"; });
        QObject::connect(s, &TcpSocket::CloseEvent, [this] { order << "close"; });
        QObject::connect(s, &TcpSocket::Error, [this] { order << "error"; });
    }
    qsizetype count() const { return order.size(); }

    QSignalSpy connected, arrival, progress, complete, closed, error;
    QStringList order;
};

// SendProgress counts up, its two values always add up to the send, and it ends at the whole send.
void checkProgress(const QSignalSpy& progress, qint64 total)
{
    QVERIFY(!progress.isEmpty());
    qint64 previous = 0;
    for (const QList<QVariant>& args : progress) {
        const qint64 sent = args.at(0).toLongLong();
        // Strictly greater, so a repeated count fails; e.g. for a 10-byte send, (4, 6) followed by
        // (10, 0) passes.
        QVERIFY2(sent > previous, qPrintable(QStringLiteral("%1 after %2").arg(sent).arg(previous)));
        QCOMPARE(sent + args.at(1).toLongLong(), total);
        previous = sent;
    }
    QCOMPARE(previous, total);
}

} // namespace

class TestTcpSocket : public QObject
{
    Q_OBJECT

private slots:
    void sendReachesPeer_data();
    void sendReachesPeer();
    void sendCompleteWaitsForPeer();
    void dataArrival();
    void peerCloses_data();
    void peerCloses();
    void connectFails_data();
    void connectFails();
    void peerGoesAwayMidSend_data();
    void peerGoesAwayMidSend();
    void closeAndReconnect();
    void sendWhenNotConnectedThrows();
};

void TestTcpSocket::sendReachesPeer_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::newRow("one byte") << QList<QByteArray>{"x"};
    QTest::newRow("request") << QList<QByteArray>{"POST http://a/ HTTP/1.0\r\n\r\nPost=" + payload(30000)};
    // The empty piece must add nothing and cause no event of its own.
    QTest::newRow("several pieces") << QList<QByteArray>{"head\r\n", payload(200000), QByteArray(), "tail"};
}

void TestTcpSocket::sendReachesPeer()
{
    QFETCH(QList<QByteArray>, pieces);
    PeerServer server;
    QVERIFY(server.start());
    TcpSocket socket;
    Events events(&socket);

    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    // Connect only starts the connection; ConnectEvent comes later from the event loop.
    QCOMPARE(events.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(events.connected.count(), 1, kWait);
    QCOMPARE(socket.State(), int(TcpSocket::StateConnected));
    QTRY_COMPARE_WITH_TIMEOUT(server.peers.size(), 1, kWait);

    QByteArray all;
    for (const QByteArray& piece : pieces) {
        socket.SendData(piece);
        all += piece;
    }
    QCOMPARE(events.count(), 1); // nothing from inside SendData

    QTRY_COMPARE_WITH_TIMEOUT(events.complete.count(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(server.received[0].size(), all.size(), kWait);
    QVERIFY(server.received[0] == all);
    checkProgress(events.progress, all.size());
    // A single "progress" entry may stand for several SendProgress signals.
    QCOMPARE(events.order, (QStringList{"connect", "progress", "complete"}));
    QCOMPARE(socket.State(), int(TcpSocket::StateConnected));
}

// The peer takes nothing for a while: the send cannot be complete, whatever
// Qt has handed to the kernel. Only once the peer has all of it may
// SendComplete come.
void TestTcpSocket::sendCompleteWaitsForPeer()
{
    PeerServer server;
    server.holdBack = true;
    QVERIFY(server.start());
    TcpSocket socket;
    Events events(&socket);
    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(events.connected.count(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(server.peers.size(), 1, kWait);

    qint64 atPeerOnComplete = -1;
    // Records what the peer has at the moment SendComplete fires; it must be the whole payload.
    connect(&socket, &TcpSocket::SendComplete, this, [&] { atPeerOnComplete = server.arrived(0); });

    const QByteArray data = payload(kLarge);
    socket.SendData(data);
    // Wait until the peer's buffers fill, then give the socket ample chance to misreport.
    QTRY_VERIFY_WITH_TIMEOUT(server.peers[0]->bytesAvailable() >= kHeldBack && server.inKernel(0) > 0, kWait);
    QTest::qWait(300);
    // Guards the test itself: if everything fitted into the buffers, the check on SendComplete
    // below would prove nothing.
    QVERIFY2(server.arrived(0) < data.size(), "the payload must not fit into the loopback buffers");
    QVERIFY(events.complete.isEmpty());
    QVERIFY(events.error.isEmpty() && events.closed.isEmpty());
    // Progress may report what the kernel has taken so far, but never the whole payload yet.
    if (!events.progress.isEmpty())
        QVERIFY(events.progress.last().at(0).toLongLong() < data.size());

    server.resume(0);
    QTRY_COMPARE_WITH_TIMEOUT(events.complete.count(), 1, kWait);
    QCOMPARE(atPeerOnComplete, data.size());
    QTRY_COMPARE_WITH_TIMEOUT(server.received[0].size(), data.size(), kWait);
    QVERIFY(server.received[0] == data);
    checkProgress(events.progress, data.size());
    QCOMPARE(events.complete.count(), 1);
    QCOMPARE(events.order.last(), QStringLiteral("complete"));
}

// Each DataArrival tells how much GetData then takes, and nothing is lost.
void TestTcpSocket::dataArrival()
{
    PeerServer server;
    QVERIFY(server.start());
    TcpSocket socket;
    Events events(&socket);
    QByteArray got;
    QList<qint64> taken;
    // Reads inside the handler, so each GetData size can be compared with the argument of the
    // signal that caused it.
    connect(&socket, &TcpSocket::DataArrival, this, [&] {
        const QByteArray piece = socket.GetData();
        taken << piece.size();
        got += piece;
    });

    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.peers.size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(events.connected.count(), 1, kWait);
    // Nothing has been sent yet, so GetData returns an empty array.
    QVERIFY(socket.GetData().isEmpty());

    const QByteArray first = "HTTP/1.0 200 OK\r\n\r\n";
    server.peers[0]->write(first);
    QTRY_COMPARE_WITH_TIMEOUT(got, first, kWait);
    QCOMPARE(events.arrival.count(), 1);
    QCOMPARE(events.arrival.at(0).at(0).toLongLong(), first.size());

    // Several megabytes arrive as a series of DataArrival signals, and each one's argument must
    // match the GetData size read in its handler.
    const QByteArray rest = payload(3 * 1024 * 1024);
    server.peers[0]->write(rest);
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), first.size() + rest.size(), kWait);
    QVERIFY(got == first + rest);
    QCOMPARE(taken.size(), events.arrival.size());
    for (int i = 0; i < taken.size(); ++i)
        QCOMPARE(events.arrival.at(i).at(0).toLongLong(), taken.at(i));
    QVERIFY(events.error.isEmpty() && events.closed.isEmpty());
}

// How the peer ends the connection in peerCloses; Q_DECLARE_METATYPE lets it serve as a QTest data
// column.
enum class PeerAction { CloseAtOnce, ReplyAndClose, CloseAfterWholeSend };
Q_DECLARE_METATYPE(PeerAction)

void TestTcpSocket::peerCloses_data()
{
    QTest::addColumn<PeerAction>("action");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("idle") << PeerAction::CloseAtOnce << QStringList{"connect", "close"};
    QTest::newRow("after a reply") << PeerAction::ReplyAndClose << QStringList{"connect", "data", "close"};
    QTest::newRow("after taking the whole send")
        << PeerAction::CloseAfterWholeSend << QStringList{"connect", "progress", "complete", "close"};
}

// In every case the socket is in StateClosing after the peer closes, and only Close brings it to
// StateClosed.
void TestTcpSocket::peerCloses()
{
    QFETCH(PeerAction, action);
    QFETCH(QStringList, order);
    const QByteArray request = payload(kLarge);
    PeerServer server;
    // The peer first holds the data back, then reads it all, and closes only once it has the whole
    // request.
    if (action == PeerAction::CloseAfterWholeSend) {
        server.holdBack = true;
        server.closeAfter = request.size();
    }
    QVERIFY(server.start());
    TcpSocket socket;
    Events events(&socket);
    QByteArray got;
    connect(&socket, &TcpSocket::DataArrival, this, [&] { got += socket.GetData(); });

    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.peers.size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(events.connected.count(), 1, kWait);
    switch (action) {
    case PeerAction::CloseAtOnce:
        server.peers[0]->disconnectFromHost();
        break;
    case PeerAction::ReplyAndClose:
        server.peers[0]->write("bye");
        server.peers[0]->disconnectFromHost();
        break;
    case PeerAction::CloseAfterWholeSend:
        socket.SendData(request);
        QTRY_VERIFY_WITH_TIMEOUT(server.peers[0]->bytesAvailable() >= kHeldBack, kWait);
        server.resume(0);
        break;
    }

    // A CloseEvent or an Error ends the wait, and order then shows which one came.
    QTRY_COMPARE_WITH_TIMEOUT(events.closed.count() + events.error.count(), 1, kWait);
    QCOMPARE(events.order, order);
    QCOMPARE(got, action == PeerAction::ReplyAndClose ? QByteArray("bye") : QByteArray());
    QCOMPARE(socket.State(), int(TcpSocket::StateClosing));
    socket.Close();
    QCOMPARE(socket.State(), int(TcpSocket::StateClosed));
}

void TestTcpSocket::connectFails_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("mentions");
    // The refused row is checked for "refused" in the description; the invalid-port rows are a
    // service name, empty text, zero, a number above 65535, a negative number and text with a
    // non-digit.
    QTest::newRow("refused") << QString::number(closedPort()) << int(TcpSocket::ErrConnectionRefused)
                             << QStringLiteral("refused");
    for (const char* port : {"http", "", "0", "65536", "-80", "8o"})
        QTest::addRow("invalid port \"%s\"", port)
            << QString::fromLatin1(port) << int(TcpSocket::ErrInvalidArgument) << QStringLiteral("port");
}

void TestTcpSocket::connectFails()
{
    QFETCH(QString, port);
    QFETCH(int, number);
    QFETCH(QString, mentions);
    TcpSocket socket;
    Events events(&socket);

    socket.Connect(QStringLiteral("127.0.0.1"), port);
    // Even an invalid port is reported through a later Error signal, not from inside Connect.
    QCOMPARE(events.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(events.error.count(), 1, kWait);
    QCOMPARE(events.error.at(0).at(0).toInt(), number);
    const QString description = events.error.at(0).at(1).toString();
    QVERIFY2(description.contains(mentions, Qt::CaseInsensitive), qPrintable(description));
    QCOMPARE(socket.State(), int(TcpSocket::StateError));
    QVERIFY_THROWS_EXCEPTION(brondel::RuntimeError, socket.SendData("x"));

    socket.Close();
    QCOMPARE(socket.State(), int(TcpSocket::StateClosed));
    // The short wait lets any late event arrive, so order proves that Error was the only one.
    QTest::qWait(50);
    QCOMPARE(events.order, QStringList{"error"});
}

void TestTcpSocket::peerGoesAwayMidSend_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("peer aborts") << true;
    QTest::newRow("peer closes unread") << false;
}

// A peer that leaves with the send half delivered: an Error or Close, never
// SendComplete, and the socket goes quiet.
void TestTcpSocket::peerGoesAwayMidSend()
{
    QFETCH(bool, abort);
    PeerServer server;
    server.holdBack = true;
    QVERIFY(server.start());
    TcpSocket socket;
    Events events(&socket);
    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(events.connected.count(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(server.peers.size(), 1, kWait);

    socket.SendData(payload(kLarge));
    QTRY_VERIFY_WITH_TIMEOUT(server.peers[0]->bytesAvailable() >= kHeldBack && server.inKernel(0) > 0, kWait);
    // abort resets the connection at once, and close with unread data may end either way, so both
    // Error and CloseEvent are accepted below.
    if (abort)
        server.peers[0]->abort();
    else
        server.peers[0]->close();

    QTRY_COMPARE_WITH_TIMEOUT(events.error.count() + events.closed.count(), 1, kWait);
    if (!events.error.isEmpty()) {
        QCOMPARE(events.error.at(0).at(0).toInt(), int(TcpSocket::ErrConnectionReset));
        QVERIFY(!events.error.at(0).at(1).toString().isEmpty());
    }
    // Counts the events so far, then waits to check that nothing follows the first closing event.
    const qsizetype seen = events.count();
    QTest::qWait(100);
    QCOMPARE(events.count(), seen);
    QVERIFY(events.complete.isEmpty());
    QVERIFY(socket.State() != TcpSocket::StateConnected);
    socket.Close();
    QCOMPARE(socket.State(), int(TcpSocket::StateClosed));
}

// Close is harmless at any time, drops what the closed connection had still
// to say, and Connect works again afterwards, also over an open connection.
void TestTcpSocket::closeAndReconnect()
{
    PeerServer server;
    QVERIFY(server.start());
    TcpSocket socket;
    Events events(&socket);

    socket.Close();
    socket.Connect(QStringLiteral("127.0.0.1"), QStringLiteral("bad")); // its Error is already queued
    socket.Close();
    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    socket.Close();
    socket.Close();
    // The bad port's queued Error and any events of the connections just closed must not reach
    // events; the final order check proves it.
    QCOMPARE(socket.State(), int(TcpSocket::StateClosed));

    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(events.connected.count(), 1, kWait);
    socket.SendData("second");
    QTRY_COMPARE_WITH_TIMEOUT(events.complete.count(), 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(server.received.contains("second"), kWait);
    // The peer is found by what it received, because the connections opened and dropped above also
    // created peers.
    QTcpSocket* second = server.peers.at(server.received.indexOf("second"));

    // Connect over an open connection drops the old one, so the server-side peer of the old
    // connection turns unconnected.
    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(events.connected.count(), 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QAbstractSocket::UnconnectedState, kWait);
    socket.SendData("third");
    QTRY_VERIFY_WITH_TIMEOUT(server.received.contains("third"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(events.complete.count(), 2, kWait);

    socket.Close();
    socket.Close();
    QTest::qWait(50);
    // No error and no close appear: Close drops what the dropped connections still had to report.
    QCOMPARE(events.order,
             (QStringList{"connect", "progress", "complete", "connect", "progress", "complete"}));
}

// SendData throws before any Connect, and also right after Connect, before ConnectEvent has come.
void TestTcpSocket::sendWhenNotConnectedThrows()
{
    TcpSocket socket;
    QVERIFY_THROWS_EXCEPTION(brondel::RuntimeError, socket.SendData("x"));
    PeerServer server;
    QVERIFY(server.start());
    socket.Connect(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY_THROWS_EXCEPTION(brondel::RuntimeError, socket.SendData("x"));
}

// Provides a QCoreApplication, since the sockets need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestTcpSocket)
#include "tst_tcpsocket.moc"
