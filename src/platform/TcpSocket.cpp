#include "platform/TcpSocket.h"

#include "platform/RuntimeError.h"

#include <QNetworkProxy>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace brondel {

namespace {

int errorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return TcpSocket::ErrConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return TcpSocket::ErrConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return TcpSocket::ErrHostNotFound;
    case QAbstractSocket::SocketAccessError:
        return TcpSocket::ErrAccessDenied;
    case QAbstractSocket::SocketResourceError:
        return TcpSocket::ErrNoBuffers;
    case QAbstractSocket::SocketTimeoutError:
        return TcpSocket::ErrTimedOut;
    case QAbstractSocket::NetworkError:
        return TcpSocket::ErrNetworkDown;
    case QAbstractSocket::AddressInUseError:
        return TcpSocket::ErrAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return TcpSocket::ErrAddressNotAvailable;
    default:
        return TcpSocket::ErrConnectionAborted;
    }
}

} // namespace

TcpSocket::TcpSocket(QObject* parent)
    : QObject(parent), m_socket(new QTcpSocket(this)), m_pollTimer(new QTimer(this))
{
    // The caller reaches a proxy by connecting to it; an application-wide
    // proxy must not wrap this connection in another one.
    m_socket->setProxy(QNetworkProxy::NoProxy);

    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(1);
    connect(m_pollTimer, &QTimer::timeout, this, &TcpSocket::pollSendQueue);

    connect(m_socket, &QTcpSocket::connected, this, &TcpSocket::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpSocket::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &TcpSocket::onBytesWritten);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TcpSocket::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpSocket::onDisconnected);
}

TcpSocket::~TcpSocket()
{
    m_socket->disconnect(this);
    m_pollTimer->stop();
    closeProbe();
    m_socket->abort();
}

void TcpSocket::Connect(const QString& remoteHost, const QString& remotePort)
{
    resetConnection();
    bool ok = false;
    const uint port = remotePort.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        fail(ErrInvalidArgument, QStringLiteral("Invalid remote port \"%1\"").arg(remotePort));
        return;
    }
    m_socket->connectToHost(remoteHost.trimmed(), quint16(port));
}

void TcpSocket::SendData(const QByteArray& data)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_peerClosed || m_failed)
        throw RuntimeError(
            err::InvalidProcedureCall,
            QStringLiteral("Cannot send: the socket is not connected (state %1)").arg(State()));
    if (!m_sending) {
        m_sending = true;
        m_sendTotal = 0;
        m_sendReported = 0;
    }
    m_sendTotal += data.size();
    if (!data.isEmpty() && m_socket->write(data) != data.size()) {
        fail(ErrConnectionAborted, m_socket->errorString());
        return;
    }
    // Nothing left for Qt to hand over (an empty send): go straight to the kernel queue.
    if (m_socket->bytesToWrite() == 0)
        m_pollTimer->start();
}

QByteArray TcpSocket::GetData()
{
    if (!m_socket->isOpen() || m_socket->bytesAvailable() == 0)
        return {};
    return m_socket->readAll();
}

void TcpSocket::Close()
{
    resetConnection();
}

int TcpSocket::State() const
{
    if (m_failed)
        return StateError;
    if (m_peerClosed)
        return StateClosing;
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
        return StateClosed;
    case QAbstractSocket::HostLookupState:
        return StateResolvingHost;
    case QAbstractSocket::ConnectingState:
        return StateConnecting;
    case QAbstractSocket::ConnectedState:
        return StateConnected;
    case QAbstractSocket::ClosingState:
        return StateClosing;
    default:
        return StateOpen;
    }
}

void TcpSocket::onConnected()
{
    // Without Nagle the tail of a request leaves at once instead of waiting
    // for an acknowledgement, which would stretch the measured send.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    closeProbe();
    m_probeFd = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    raise([this] { emit ConnectEvent(); });
}

void TcpSocket::onReadyRead()
{
    // A reply normally follows the whole request: report the send first.
    if (m_sending && m_socket->bytesToWrite() == 0)
        updateSendProgress();
    // One pending DataArrival covers every piece that comes before it is delivered.
    if (m_dataArrivalQueued)
        return;
    m_dataArrivalQueued = true;
    raise([this] {
        m_dataArrivalQueued = false;
        const qint64 waiting = m_socket->bytesAvailable();
        if (waiting > 0)
            emit DataArrival(waiting);
    });
}

void TcpSocket::onBytesWritten()
{
    if (!m_sending)
        return;
    updateSendProgress();
    if (m_sending && m_socket->bytesToWrite() == 0 && !m_pollTimer->isActive())
        m_pollTimer->start();
}

void TcpSocket::onSocketError(QAbstractSocket::SocketError error)
{
    // Qt reports a close and a reset by the peer alike.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onPeerGone();
        return;
    }
    if (m_failed)
        return;
    fail(errorNumber(error), m_socket->errorString());
}

void TcpSocket::onDisconnected()
{
    // Normally the error handler has already decided what this close means.
    onPeerGone();
}

void TcpSocket::onPeerGone()
{
    if (m_peerClosed || m_failed)
        return;
    if (m_sending) {
        // The peer may have taken everything just before it closed.
        updateSendProgress();
        if (m_sending) {
            fail(ErrConnectionReset,
                 QStringLiteral(
                     "The remote host closed the connection before all data was sent (%1 of %2 bytes)")
                     .arg(m_sendReported)
                     .arg(m_sendTotal));
            return;
        }
    }
    closeProbe();
    m_peerClosed = true;
    raise([this] { emit CloseEvent(); });
}

void TcpSocket::pollSendQueue()
{
    if (!m_sending || m_socket->state() != QAbstractSocket::ConnectedState) {
        m_pollTimer->stop();
        return;
    }
    updateSendProgress();
}

// Bytes sent = bytes queued minus what is still in Qt's buffer or in the
// kernel's send queue (written but not acknowledged by the peer).
void TcpSocket::updateSendProgress()
{
    int fd = m_probeFd;
    // Qt's own descriptor serves while connected should the duplicate be missing.
    if (fd < 0 && m_socket->state() == QAbstractSocket::ConnectedState)
        fd = int(m_socket->socketDescriptor());
    int inKernel = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &inKernel) != 0) {
        // The socket is going away; its error or close event tells the rest.
        m_pollTimer->stop();
        return;
    }
    const qint64 unsent = m_socket->bytesToWrite() + inKernel;
    const qint64 sent = qBound(m_sendReported, m_sendTotal - unsent, m_sendTotal);
    if (sent > m_sendReported) {
        m_sendReported = sent;
        const qint64 total = m_sendTotal;
        raise([this, sent, total] { emit SendProgress(sent, total - sent); });
    }
    if (unsent == 0) {
        stopSending();
        raise([this] { emit SendComplete(); });
    }
}

void TcpSocket::fail(int number, const QString& description)
{
    stopSending();
    closeProbe();
    m_failed = true;
    raise([this, number, description] { emit Error(number, description); });
}

void TcpSocket::stopSending()
{
    m_pollTimer->stop();
    m_sending = false;
}

void TcpSocket::closeProbe()
{
    if (m_probeFd >= 0)
        ::close(m_probeFd);
    m_probeFd = -1;
}

void TcpSocket::resetConnection()
{
    stopSending();
    m_sendTotal = 0;
    m_sendReported = 0;
    m_events.clear();
    m_dataArrivalQueued = false;
    closeProbe();
    {
        // What the old connection says while it goes down is of no interest.
        const QSignalBlocker blocker(m_socket);
        m_socket->abort();
    }
    m_failed = false;
    m_peerClosed = false;
}

// Events wait for the event loop, so no handler runs inside one of our calls
// or inside Qt's own signal emission.
void TcpSocket::raise(std::function<void()> event)
{
    m_events.push_back(std::move(event));
    if (!m_deliveryPosted) {
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, &TcpSocket::deliverEvents, Qt::QueuedConnection);
    }
}

void TcpSocket::deliverEvents()
{
    m_deliveryPosted = false;
    // A handler may close or reconnect; Close empties the queue.
    while (!m_events.empty()) {
        const std::function<void()> event = std::move(m_events.front());
        m_events.pop_front();
        event();
    }
}

} // namespace brondel
