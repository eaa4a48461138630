#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace brondel::test {

// A real tinyproxy in the foreground on a free loopback port, with its own
// configuration (clients from 127.0.0.1 only, CONNECT to any port). Stopped by
// the destructor.
class TinyProxy
{
public:
    TinyProxy();
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    static QString program(); // the tinyproxy binary, or "" when not installed
    bool start();             // returns once the port accepts connections
    quint16 port() const { return m_port; }
    QString hostPort() const;
    QByteArray output() const; // what tinyproxy logged since the last call, for failure messages

private:
    bool startOn(quint16 port);
    void stop();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

} // namespace brondel::test
