#include "SingleInstance.h"

#include "platform/Paths.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <unistd.h>

namespace brondel {

namespace {
const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
const QByteArray ActivateAnswer = QByteArrayLiteral("ok\n");
constexpr qint64 MaxRequestLength = 64;
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent)
{
    // The runtime directory is per user already; the uid keeps the names apart
    // should it fall back to a shared place.
    const QString base =
        paths::runtimeDir() + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(::getuid());
    m_lockPath = base + QStringLiteral(".lock");
    m_socketPath = base + QStringLiteral(".socket");
}

SingleInstance::~SingleInstance()
{
    // Stop listening (which removes the socket file) before giving up the lock,
    // so that a successor never sees our socket while it owns the lock.
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    m_lock.reset();
}

bool SingleInstance::tryBecomePrimary()
{
    if (m_primary)
        return true;

    auto lock = std::make_unique<QLockFile>(m_lockPath);
    // Held for the whole run: only a dead owner (checked by PID) makes it stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            return false;
        // The runtime directory is unusable. Refusing to start would lock the
        // user out of the program, so run without the guard.
        m_problem = QStringLiteral("The single-instance lock %1 could not be made; a second start is not kept out")
                        .arg(m_lockPath);
        m_primary = true;
        return true;
    }
    m_lock = std::move(lock);
    m_primary = true;

    // We own the lock, so a socket file at the path is a leftover of a crashed
    // instance and nobody listens on it.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_socketPath)) {
        // Still the first instance; later ones just cannot bring us forward.
        delete m_server;
        m_server = nullptr;
    }
    return true;
}

bool SingleInstance::isPrimary() const
{
    return m_primary;
}

QString SingleInstance::lockFilePath() const
{
    return m_lockPath;
}

QString SingleInstance::socketPath() const
{
    return m_socketPath;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MaxRequestLength)
            socket->abort();
        return;
    }
    const QByteArray request = socket->readLine(MaxRequestLength);
    if (request != ActivateRequest) {
        socket->abort();
        return;
    }
    // Answer first: the asking process only waits for the acknowledgment, not
    // for whatever the window does.
    socket->write(ActivateAnswer);
    socket->flush();
    socket->disconnectFromServer();
    emit activateRequested();
}

bool SingleInstance::activatePrevious(int timeoutMs)
{
    // Never ask ourselves: our own server could not answer a blocking call.
    if (m_primary)
        return false;

    QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(ActivateRequest);
            if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
                return false;
            while (!socket.canReadLine()) {
                if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
                    return false;
            }
            return socket.readLine(MaxRequestLength) == ActivateAnswer;
        }
        // The first instance may hold the lock but not listen yet: try again.
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

} // namespace brondel
