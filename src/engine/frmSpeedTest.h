#pragma once

#include "RunTypes.h"
#include "core/Settings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace brondel {

class Inet;
class RandomPayload;
class TcpSocket;
struct Services;

// The hidden worker of the speed test: fetches the test resources, runs the four
// upload and eight download attempts over raw TCP and posts the results.
// Everything happens in socket, transfer and timer events on the one thread; the
// windows, the tray, the schedule and the command-line client follow a run
// through the signals.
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

    // The speed test state as the engine keeps it, for tests and diagnostics.
    struct State
    {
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
        bool mblnCancel = false;
        QString gstrLatestVersion;
    };

    frmSpeedTest(const Services& services, RandomPayload& payload, QObject* parent = nullptr);
    ~frmSpeedTest() override;

    void setTimeouts(const Timeouts& t);

    // Starts a run. Ignored (and logged) while another run is under way.
    void RunUploadSpeedTest(const RunRequest& request);
    // The user's cancel, from the progress window, the main window or the tray:
    // noticed at the run's next check point. Does nothing without a run.
    void Cancel();
    RunState runState() const { return m_runState; }
    bool isRunning() const { return m_runState != RunState::Idle; }
    const RunOutcome& lastOutcome() const { return m_outcome; }

    // Test resources
    void GetTestResources();
    bool ParseTestResources(const QString& reply);
    void SaveTestResources();
    void LoadTestResources();
    void tmrGetTestResources_Timer();
    static QString TestResourcesPath();
    // Forgets the saved resources (they belong to the Brondel Id), so that the next
    // run fetches them afresh. Failures are ignored.
    static void DeleteTestResources();

    State state() const;
    QString gstrLatestVersion() const { return m_latestVersion; }
    void setLatestVersion(const QString& version) { m_latestVersion = version; }

    // The choice of the next target of the upload or the download phase; the
    // chosen one is added to the targets the run has tried.
    bool GetWebSiteToPostTo(QString& site);
    bool GetWebPageToDownload(QString& page);

    // Request texts.
    static QByteArray UploadRequest(const QString& site, const QString& body);
    static QByteArray DownloadRequest(const QString& page, const QString& query);
    // The query of the results posting, blanks written as "%20".
    static QString ResultsQuery(const QString& brondelId, float downloadSpeed, float uploadSpeed, bool scheduled,
                                const QDateTime& testTime, const QString& hash);

signals:
    void runStateChanged(brondel::RunState state);
    void overallProgress(int percentageComplete);
    void testProgress(int percentageComplete, const QString& description, bool autoIncrement);
    // A run the user watches wants the progress window shown.
    void progressWindowRequested();
    // After a question of the run, the main window takes the focus back.
    void mainWindowFocusRequested();
    // The run has ended (StopTest ran), whatever the reason.
    void runFinished(const brondel::RunOutcome& outcome);

private:
    // One phase of a run: a fixed number of attempts, each against an entry of a
    // list that the run has not used yet, the remembered fastest entry first.
    struct Phase
    {
        QString name;                // "Upload Speed Test", "Download Speed Test"
        int attemptsPerRun = 0;
        int overallBase = 0;         // overall progress when the phase starts
        TextSetting remembered;      // the fastest entry of the last completed phase
        QString chooseHandler;       // handler name of the choice
        QString cancelledLog;
        QString noTargetLog;         // when no next entry can be chosen
        QString fastestLog;          // "*** The fastest ... speed was "
        const QStringList* list = nullptr;
        QTimer* timeout = nullptr;
        int timeoutMs = 0;
        TcpSocket* socket = nullptr;

        QStringList tried;
        qint64 attempts = 0;
        float fastestSpeed = 0;
        QString fastestEntry;
        bool inProgress = false;

        std::function<void()> beforeClosed;               // measures what arrived (download)
        std::function<void(const QString&)> startAttempt; // resets the attempt and connects
        std::function<void()> completed;                  // the next step of the run

        QString current() const { return tried.isEmpty() ? QString() : tried.back(); }
    };

    void resumeRun();
    void setRunState(RunState state);
    bool attended() const;
    void ensureLoaded();
    // Runs a handler of the engine; an error is reported under its name and, when it
    // struck during a run, the run ends (through StopTest, as every run does).
    template <class F>
    void handler(const QString& name, F&& body);
    void endRun(RunOutcome::Kind kind, const QString& sentence);
    void StopTest();

    void inetGetSpeedTestResources_StateChanged(int state);
    void inetPostResults_StateChanged(int state);

    bool chooseEntry(Phase& phase, QString& chosen);
    void recordSpeed(Phase& phase, float speed);
    void closeHandling(Phase& phase);
    void connectSocket(Phase& phase, const QString& entry, bool isPage);
    static void armTimer(QTimer& timer, int interval);

    void sckUpload_Connect();
    void sckUpload_SendProgress(qint64 sent, qint64 remaining);
    void sckUpload_SendComplete();
    void sckUpload_DataArrival(qint64 bytes);
    void sckUpload_Error(int number, const QString& description);
    void tmrUploadTimeOut_Timer();

    void RunDownloadSpeedTest();
    void sckDownload_Connect();
    void sckDownload_DataArrival(qint64 bytes);
    void sckDownload_Error(int number, const QString& description);
    void tmrDownloadTimeOut_Timer();
    void measureDownload();

    void SendResultsToServer();

    const Services& m_services;
    RandomPayload& m_payload;
    Timeouts m_timeouts;
    bool m_loaded = false;

    QStringList m_downloadPages; // mstrDownloadPages
    QStringList m_uploadSites;   // mstrUploadSites
    QString m_userIdHash;        // mstrUserIdHash
    bool m_runTestWhenResourcesArrive = false;
    bool m_resourcesWhole = false; // the saved file held both lists whole
    bool m_fetchedThisRun = false;
    QString m_latestVersion;     // gstrLatestVersion

    qint64 m_uploadBytes = 0;
    qint32 m_uploadStartTick = 0;
    qint64 m_downloadBytes = 0;
    qint32 m_downloadStartTick = 0;
    qint32 m_downloadLastTick = 0;
    bool m_downloadStarted = false;

    RunState m_runState = RunState::Idle;
    bool m_cancel = false; // mblnCancel
    RunRequest m_request;
    RunOutcome m_outcome;
    bool m_stopping = false;

    Inet* m_inetResources;
    Inet* m_inetPost;
    TcpSocket* m_sckUpload;
    TcpSocket* m_sckDownload;
    QTimer m_tmrGetTestResources;
    QTimer m_tmrUploadTimeOut;
    QTimer m_tmrDownloadTimeOut;
    Phase m_upload;
    Phase m_download;
};

// Version, random seed, random payload and saved test resources, as a program
// prepares them at start.
void PrepareEngine(const Services& services, RandomPayload& payload, frmSpeedTest& speedTest);

// Splits "host:port" into its parts; without a port (or with a port that is not a
// number) the whole text is the host and the port is "80".
void SplitHostPort(const QString& address, QString& host, QString& port);

} // namespace brondel
