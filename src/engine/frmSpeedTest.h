#pragma once

#include "EnginePorts.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace brondel {

class Inet;
class TcpSocket;

// The hidden worker of the speed test: fetches the test resources, runs the four
// upload and eight download attempts over raw TCP and posts the results.
// Everything happens in socket, transfer and timer events on the one thread.
class frmSpeedTest : public QObject
{
    Q_OBJECT
public:
    // Time limits, replaceable so that tests need not wait for real ones.
    struct Timeouts
    {
        int upload = 30000;
        int download = 40000;
        int request = 30000;
        int renewalCheck = 60000;
    };

    explicit frmSpeedTest(RunStatePort* runState = nullptr, QObject* parent = nullptr);
    ~frmSpeedTest() override;

    void setRunState(RunStatePort* runState);
    void setTimeouts(const Timeouts& t) { m_timeouts = t; }

    // Test resources
    void GetTestResources();
    bool ParseTestResources(const QString& reply);
    void SaveTestResources();
    void LoadTestResources();
    static QString TestResourcesPath();
    void tmrGetTestResources_Timer();

    // Run phases
    void RunUploadSpeedTest();
    bool GetWebSiteToPostTo(QString& site);
    void RunDownloadSpeedTest();
    bool GetWebPageToDownload(QString& page);
    void SendResultsToServer();
    void StopTest();

    // Request texts, exposed for tests.
    static QByteArray UploadRequest(const QString& site, const QString& body);
    static QByteArray DownloadRequest(const QString& page, const QString& query);
    QString ResultsQuery() const;

    // Speed test state
    QStringList mstrDownloadPages;
    QStringList mstrUploadSites;
    QString mstrUserIdHash;
    bool mblnRunTestWhenResourcesArrive = false;

    QStringList mstrSitesTried;
    qint64 mlngUploadBytes = 0;
    qint32 mlngUploadStartTick = 0;
    qint64 mintUploadAttempts = 0;
    float msngFastestUploadSpeed = 0;
    QString mstrFastestUploadSite;
    bool mblnUploadInProgress = false;

    QStringList mstrPagesTried;
    qint64 mlngDownloadBytes = 0;
    qint32 mlngDownloadStartTick = 0;
    qint32 mlngDownloadLastTick = 0;
    bool mblnDownloadStarted = false;
    qint64 mintDownloadAttempts = 0;
    float msngFastestDownloadSpeed = 0;
    QString mstrFastestDownloadPage;
    bool mblnDownloadInProgress = false;

    // How the last run ended, for callers that report it (the command-line client).
    bool lastPostSucceeded() const { return m_postSucceeded; }
    QString lastPostReply() const { return m_postReply; }
    bool isRunning() const { return m_running; }

    Inet& inetGetSpeedTestResources() { return *m_inetResources; }
    Inet& inetPostResults() { return *m_inetPost; }
    TcpSocket& sckUpload() { return *m_sckUpload; }
    TcpSocket& sckDownload() { return *m_sckDownload; }
    QTimer tmrGetTestResources;
    QTimer tmrUploadTimeOut;
    QTimer tmrDownloadTimeOut;

signals:
    void testStopped();  // StopTest ran: the run has ended, whatever the reason

private:
    void Form_Load();
    void inetGetSpeedTestResources_StateChanged(int state);
    void inetPostResults_StateChanged(int state);

    void connectUploadSocket(const QString& site);
    void sckUpload_Connect();
    void sckUpload_SendProgress(qint64 sent, qint64 remaining);
    void sckUpload_SendComplete();
    void sckUpload_DataArrival(qint64 bytes);
    void sckUpload_Error(int number, const QString& description);
    void sckUpload_Close();
    void tmrUploadTimeOut_Timer();
    void uploadCloseHandling();

    void connectDownloadSocket(const QString& page);
    void sckDownload_Connect();
    void sckDownload_DataArrival(qint64 bytes);
    void sckDownload_Error(int number, const QString& description);
    void sckDownload_Close();
    void tmrDownloadTimeOut_Timer();
    void downloadCloseHandling();

    bool chooseEntry(const QString& settingKey, const QStringList& list, QStringList& tried, QString& chosen);
    static void armTimer(QTimer& timer, int interval);

    RunStatePort* m_runState;
    RunStatePort m_quietRunState;
    Timeouts m_timeouts;
    bool m_loaded = false;
    bool m_running = false;
    bool m_postSucceeded = false;
    QString m_postReply;
    Inet* m_inetResources;
    Inet* m_inetPost;
    TcpSocket* m_sckUpload;
    TcpSocket* m_sckDownload;
};

// Splits "host:port" into its parts; without a port (or with a port that is not a
// number) the whole text is the host and the port is "80".
void SplitHostPort(const QString& address, QString& host, QString& port);

// Reads a completed reply whole: chunks of up to 1024 characters, letting pending
// events through between chunks.
QString ReadWholeReply(Inet& inet);

} // namespace brondel
