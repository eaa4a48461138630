#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QTcpSocket;
class QTimer;

namespace brondel {

// The event-driven TCP client used by the speed tests: one connection per
// instance, every outcome reported by an event.
//
// Events are Qt signals, always delivered from the event loop and never from
// inside Connect, SendData or Close. Close discards the events of the closed
// connection that have not been delivered yet. Signal names:
//   Connect event -> ConnectEvent()      connection established
//   DataArrival   -> DataArrival(bytes)  bytes waiting for GetData
//   SendProgress  -> SendProgress(sent, remaining)
//   SendComplete  -> SendComplete()      every byte of the send has reached the peer
//   Close event   -> CloseEvent()        the peer closed the connection
//   Error         -> Error(number, description)
//
// SendComplete means that the peer's TCP stack has acknowledged the last byte,
// not that the data was copied into the kernel: that copy takes a fraction of
// a millisecond at any line speed, so timing it would measure nothing. Once
// Qt has handed every byte to the kernel, the kernel's unacknowledged send
// queue is read every millisecond until it is empty.
class TcpSocket : public QObject
{
    Q_OBJECT
public:
    // Values of State. Only StateConnected is acted upon; the others are logged.
    enum States {
        StateClosed = 0,
        StateOpen = 1,
        StateConnectionPending = 3,
        StateResolvingHost = 4,
        StateHostResolved = 5,
        StateConnecting = 6,
        StateConnected = 7,
        StateClosing = 8, // also after the peer has closed, until Close
        StateError = 9    // after an Error event, until Close or Connect
    };

    // Numbers of the Error event: the usual socket error codes, so that a
    // logged failure reads the same whichever way it came about.
    enum ErrorNumbers {
        ErrAccessDenied = 10013,
        ErrInvalidArgument = 10022, // bad remote port
        ErrAddressInUse = 10048,
        ErrAddressNotAvailable = 10049,
        ErrNetworkDown = 10050,
        ErrConnectionAborted = 10053, // anything else
        ErrConnectionReset = 10054,   // the peer went away before a send had reached it
        ErrNoBuffers = 10055,
        ErrTimedOut = 10060,
        ErrConnectionRefused = 10061,
        ErrHostNotFound = 11001
    };

    explicit TcpSocket(QObject* parent = nullptr);
    ~TcpSocket() override;

    // Starts connecting and returns at once; ConnectEvent or Error follows.
    // remotePort is the port as text ("80"); a bad one gives an Error event.
    // An open connection is closed first.
    void Connect(const QString& remoteHost, const QString& remotePort);
    // Queues all of data for sending. Throws RuntimeError when not connected.
    void SendData(const QByteArray& data);
    // Takes all data waiting.
    QByteArray GetData();
    // Closes the connection; harmless when already closed.
    void Close();
    int State() const;

signals:
    void ConnectEvent();
    void DataArrival(qint64 bytesTotal);
    void SendProgress(qint64 bytesSent, qint64 bytesRemaining);
    void SendComplete();
    void CloseEvent();
    void Error(int number, const QString& description);

private:
    void onConnected();
    void onReadyRead();
    void onBytesWritten();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onPeerGone();
    void pollSendQueue();
    void updateSendProgress();
    void fail(int number, const QString& description);
    void stopSending();
    void closeProbe();
    void resetConnection();
    void raise(std::function<void()> event);
    void deliverEvents();

    QTcpSocket* m_socket;
    QTimer* m_pollTimer;
    // A duplicate of the socket's descriptor for reading its send queue: it
    // stays valid after Qt has closed its own on a peer's close, so the last
    // reading can still tell whether everything had arrived.
    int m_probeFd = -1;

    bool m_sending = false;    // a send has not reached the peer yet
    qint64 m_sendTotal = 0;    // bytes queued since the last SendComplete
    qint64 m_sendReported = 0; // bytes sent as last reported by SendProgress
    bool m_failed = false;
    bool m_peerClosed = false;

    std::deque<std::function<void()>> m_events;
    bool m_deliveryPosted = false;
    bool m_dataArrivalQueued = false;
};

} // namespace brondel
