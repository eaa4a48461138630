#pragma once

#include "SimOptions.h"
#include "UsageMeter.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;

namespace brondel::sim {

// Formats "host:port" as it appears in the resource lists and on the console:
// port 80 is left out, IPv6 literals get brackets.
QString joinHostPort(const QString& host, quint16 port, bool omitDefaultPort);

// The simulated service, its test targets and a small forwarding proxy, all on
// one event loop. Every listener answers every kind of request; the extra
// listeners exist so that the resource reply can name distinct upload sites.
// The usage meter, when asked for, has a TLS listener of its own that serves
// nothing else.
class SimServer : public QObject
{
    Q_OBJECT
public:
    explicit SimServer(const SimOptions& options, QObject* parent = nullptr);
    ~SimServer() override;

    bool start(QString* error);
    quint16 mainPort() const;
    QList<quint16> sitePorts() const;
    quint16 usagePort() const;      // 0 when the usage meter is off
    QString usageCaFile() const;    // the CA made in --usage-meter-dir, else ""
    UsageMeter& usageMeter() { return m_usageMeter; }

    SimOptions& options() { return m_options; }

    // True when host:port names one of this process's listeners, so that an
    // absolute request URI is served here rather than forwarded.
    bool isOwnAddress(const QString& host, quint16 port) const;

    QByteArray resourcesReply(QString* error) const;
    QByteArray pageBytes(qint64 offset, qint64 length) const;

    void record(quint16 listenerPort, const QByteArray& raw);
    QByteArray recordsText() const;
    void clearRecords();

    void log(const QString& line) const;

private:
    struct Record {
        qint64 number;
        quint16 port;
        QByteArray raw;
    };
    static QByteArray formatRecord(const Record& r);
    QTcpServer* openListener(quint16 port, QString* error);
    bool openUsageListener(QString* error);

    SimOptions m_options;
    QTcpServer* m_main = nullptr;
    QList<QTcpServer*> m_sites;
    QTcpServer* m_usage = nullptr;
    UsageTls m_usageTls;
    UsageMeter m_usageMeter{m_options};
    QList<Record> m_records;
    qint64 m_recordCount = 0;
    QFile m_recordFile;
    QByteArray m_pattern;
};

} // namespace brondel::sim
