/*
 * Runs a tinyproxy binary as a child process for tests, on a loopback port it picks itself.
 * start() clears any earlier instance, asks the system for a free port, writes a configuration
 * into a fresh temporary directory and launches tinyproxy in the foreground, then polls the port
 * until it accepts a connection. The process, the directory and the port belong together, and
 * stop() drops all three; the destructor and every failed attempt call it.
 */
#include "TinyProxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace brondel::test {

namespace {

quint16 freePort()
{
    // Listening on port 0 lets the system choose an unused port. The probe closes when it goes out
    // of scope, so the port is free again but not reserved for tinyproxy.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

TinyProxy::TinyProxy() = default;

TinyProxy::~TinyProxy()
{
    stop();
}

QString TinyProxy::program()
{
    for (const char* path : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
        const QFileInfo info(QString::fromLatin1(path));
        if (info.isExecutable())
            return info.filePath();
    }
    return {};
}

QString TinyProxy::hostPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QByteArray TinyProxy::output() const
{
    return m_process ? m_process->readAllStandardOutput() : QByteArray();
}

bool TinyProxy::start()
{
    // Stopping first makes start() repeatable and leaves no process from an earlier run behind.
    stop();
    if (program().isEmpty())
        return false;
    // The free port is picked before tinyproxy binds it; another process may win the race.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = freePort();
        if (port != 0 && startOn(port))
            return true;
        // Each failed attempt discards its process and temporary directory before the next port is
        // tried.
        stop();
    }
    return false;
}

bool TinyProxy::startOn(quint16 port)
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    const QString configPath = m_dir->filePath(QStringLiteral("tinyproxy.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // No ConnectPort line: CONNECT is then allowed to every port, which the
    // tests' TLS servers on random ports need.
    config.write("Port " + QByteArray::number(port) +
                 "\n"
                 "Listen 127.0.0.1\n"
                 "Timeout 60\n"
                 "MaxClients 20\n"
                 "Allow 127.0.0.1\n"
                 "LogLevel Connect\n");
    config.close();

    m_process = std::make_unique<QProcess>();
    // Merged channels put tinyproxy's error output into the same stream that output() reads.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(program(), {QStringLiteral("-d"), QStringLiteral("-c"), configPath});
    if (!m_process->waitForStarted(10000))
        return false;

    // tinyproxy may need a moment after it starts before it binds the port. Trying to connect
    // every 50 ms for up to 15 s, and giving up as soon as the process exits, tells when it is
    // ready.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromHost();
            m_port = port;
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void TinyProxy::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            // terminate lets tinyproxy exit on its own; kill follows only if it has not exited
            // within 5 s.
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    // Dropping the temporary directory deletes the configuration file, and a zero port marks the
    // proxy as stopped.
    m_dir.reset();
    m_port = 0;
}

} // namespace brondel::test
