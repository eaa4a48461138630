#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace brondel::test {

// Runs the velkor-sim binary for a test: start() returns once it listens,
// the destructor stops it. Its stderr goes to the test's stderr.
class SimProcess
{
public:
    SimProcess();
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    static QString program();
    bool start(const QStringList& extraArgs = {});
    bool stop(); // true when it ended on SIGTERM with exit status 0

    QString hostPort() const; // "127.0.0.1:<port>" of the main listener
    quint16 port() const { return m_port; }
    QStringList uploadSites() const { return m_sites; } // as printed at start-up

    // The usage meter, when started with --usage-cert/--usage-key or --usage-meter-dir:
    // "127.0.0.1:<port>" for BRONDEL_USAGE_METER_HOST, and the CA it made in
    // --usage-meter-dir for BRONDEL_CA_FILE ("" when the certificate was given).
    QString usageHostPort() const;
    quint16 usagePort() const { return m_usagePort; }
    QString usageCaFile() const { return m_usageCaFile; }

    // Raw bytes of every request recorded since the start or the last reset.
    QList<QByteArray> requests() const;
    bool reset() const;
    bool configure(const QByteArray& query) const; // "post-reply=Nope&post-status=200"

    // One GET to the simulator over a plain socket; returns the whole answer
    // (status line, headers and body), empty on failure.
    QByteArray get(const QByteArray& target) const;

    // Splits the text of /_sim/requests or of a --record file into the requests.
    static QList<QByteArray> parseRecords(const QByteArray& text, QList<quint16>* ports = nullptr);
    static QByteArray bodyOf(const QByteArray& response);

private:
    std::unique_ptr<QProcess> m_process;
    QString m_host;
    quint16 m_port = 0;
    QStringList m_sites;
    quint16 m_usagePort = 0;
    QString m_usageCaFile;
};

} // namespace brondel::test
