/*
 * Runs a speed test as a chain of events rather than as one call. The chain is an optional fetch
 * of the test-site lists, an upload phase of four attempts that post random letters to sites, a
 * download phase of eight page fetches, and then a request that posts the fastest figures to the
 * service. Each phase is a Phase record whose callbacks and counters let the one closeHandling
 * method finish every attempt, choose the next target and hand on to the following phase. Socket,
 * timer and Inet events enter through handler, which ends the run as Failed on an exception. Every
 * run leaves through endRun and StopTest, which emit runFinished with the RunOutcome, and a timer
 * deletes the cached list file each week.
 */
#include "frmSpeedTest.h"

#include "RandomData.h"
#include "core/Formats.h"
#include "core/General.h"
#include "core/Services.h"
#include "platform/AtomicFile.h"
#include "platform/CappedRead.h"
#include "platform/Browser.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/TcpSocket.h"

#include <QFile>
#include <QFileInfo>

namespace brondel {

namespace {
const QString CRLF = QStringLiteral("\r\n");
// Attempts per phase: within its 25-point share of the overall bar, a phase moves in steps of 25/4
// points for upload and 25/8 for download.
constexpr int UploadAttempts = 4;
constexpr int DownloadAttempts = 8;
// Picks of an entry already tried that one chooseEntry call allows before it gives up; they are
// counted over the whole call, whether or not they come in a row.
constexpr int MaxMisses = 10;
// Compared with TcpSocket::State() before a request is sent; any other state ends the run as
// Failed.
constexpr int StateConnected = 7;
// The saved file counts entries in a 16-bit upper index; a reply may not hold more.
constexpr qsizetype MaxListEntries = 65536;
// What a saved list of that many long entries could take, with room to spare.
constexpr qint64 MaxResourcesFileBytes = 32 * 1024 * 1024;

// Sent after the request line of every upload and download request. The block ends in CR LF, so
// the upload adds Content-Length and the blank line, and the download adds just the blank line.
const QString RequestHeaders = QStringLiteral(
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
    "application/vnd.ms-powerpoint, application/msword, */*\r\n"
    "Accept -Language: en -au\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n");

// A name that would change the request line it is written into.
bool unsafeEntry(const QString& entry)
{
    // Any white space (blank, tab, CR or LF) or control character marks the entry; an empty entry
    // passes.
    for (const QChar c : entry)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

// These are the names scripts read; Failed, and any value outside the enumeration, fall through to
// "failed".
QString RunOutcome::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Completed:
        return QStringLiteral("completed");
    case Kind::Refused:
        return QStringLiteral("refused");
    case Kind::Declined:
        return QStringLiteral("declined");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::NoResources:
        return QStringLiteral("no-resources");
    case Kind::NoTarget:
        return QStringLiteral("no-target");
    case Kind::RequestFailed:
        return QStringLiteral("request-failed");
    case Kind::SettingsUnreadable:
        return QStringLiteral("settings-unreadable");
    case Kind::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// Splits host[:port] at its last colon and keeps the port only when it is a number from 1 to
// 65535; otherwise the whole text is the host and the port is 80. For example "site:8080" gives
// "site" and "8080", while "site:x", "site:0" and ":80" (colon first) are taken whole with port
// 80.
void SplitHostPort(const QString& address, QString& host, QString& port)
{
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        const uint p = address.mid(colon + 1).toUInt(&ok);
        if (ok && p > 0 && p <= 65535) {
            host = address.left(colon);
            port = address.mid(colon + 1);
            return;
        }
    }
    host = address;
    port = QStringLiteral("80");
}

// At startup the random generator is seeded from the tick count before the payload is loaded or
// made, and then the cached site lists are read.
void PrepareEngine(const Services& services, RandomPayload& payload, frmSpeedTest& speedTest)
{
    speedTest.setLatestVersion(AppVersion);
    services.random->seed(static_cast<std::uint32_t>(services.clock->tickCount()));
    payload.CreateRandomData();
    speedTest.LoadTestResources();
}

frmSpeedTest::frmSpeedTest(const Services& services, RandomPayload& payload, QObject* parent)
    : QObject(parent), m_services(services), m_payload(payload), m_latestVersion(AppVersion),
      m_inetResources(new Inet(this)), m_inetPost(new Inet(this)), m_sckUpload(new TcpSocket(this)),
      m_sckDownload(new TcpSocket(this))
{
    services.check();
    // Registered so that RunOutcome and RunState can travel through queued signal connections.
    qRegisterMetaType<RunOutcome>();
    qRegisterMetaType<RunState>();

    // The two phases differ only in these settings: the number of attempts, where their 25-point
    // share of the overall bar starts (37 to 62 for upload, 62 to 87 for download), the setting
    // that remembers the fastest target, and their log and handler names.
    m_upload.name = QStringLiteral("Upload Speed Test");
    m_upload.attemptsPerRun = UploadAttempts;
    m_upload.overallBase = 37;
    m_upload.remembered = settings::LastFastestUploadSite;
    m_upload.chooseHandler = QStringLiteral("GetWebSiteToPostTo");
    m_upload.cancelledLog = QStringLiteral("Cancelled by user");
    m_upload.noTargetLog = QStringLiteral("Could not find a web site to post to");
    m_upload.fastestLog = QStringLiteral("*** The fastest upload speed was ");
    m_upload.list = &m_uploadSites;
    m_upload.timeout = &m_tmrUploadTimeOut;
    m_upload.socket = m_sckUpload;
    // startAttempt opens the next attempt's connection. completed hands on when the last attempt
    // closes: the upload hands on to the download phase, and the download hands on to the posting.
    m_upload.startAttempt = [this](const QString& site) { connectSocket(m_upload, site, false); };
    m_upload.completed = [this] { RunDownloadSpeedTest(); };

    m_download.name = QStringLiteral("Download Speed Test");
    m_download.attemptsPerRun = DownloadAttempts;
    m_download.overallBase = 62;
    m_download.remembered = settings::LastFastestDownloadPage;
    m_download.chooseHandler = QStringLiteral("GetWebPageToDownload");
    m_download.cancelledLog = QStringLiteral("Test cancelled by the user");
    m_download.noTargetLog = QStringLiteral("Could not find a web page to download from ");
    m_download.fastestLog = QStringLiteral("*** The fastest download speed was ");
    m_download.list = &m_downloadPages;
    m_download.timeout = &m_tmrDownloadTimeOut;
    m_download.socket = m_sckDownload;
    // Only the download computes its speed when an attempt closes; the upload does so on
    // SendComplete.
    m_download.beforeClosed = [this] { measureDownload(); };
    // Each download attempt starts with its arrival counters cleared, so the first arrival on the
    // new connection starts its clock.
    m_download.startAttempt = [this](const QString& page) {
        m_downloadStarted = false;
        m_downloadBytes = 0;
        connectSocket(m_download, page, true);
    };
    m_download.completed = [this] { SendResultsToServer(); };

    // Both time-out timers repeat. The end of an attempt stops its timer, and the next attempt
    // re-arms it through armTimer.
    setTimeouts(m_timeouts);
    m_tmrUploadTimeOut.setSingleShot(false);
    m_tmrDownloadTimeOut.setSingleShot(false);
    connect(&m_tmrGetTestResources, &QTimer::timeout, this, &frmSpeedTest::tmrGetTestResources_Timer);
    connect(&m_tmrUploadTimeOut, &QTimer::timeout, this, &frmSpeedTest::tmrUploadTimeOut_Timer);
    connect(&m_tmrDownloadTimeOut, &QTimer::timeout, this, &frmSpeedTest::tmrDownloadTimeOut_Timer);
    connect(m_inetResources, &Inet::StateChanged, this, &frmSpeedTest::inetGetSpeedTestResources_StateChanged);
    connect(m_inetPost, &Inet::StateChanged, this, &frmSpeedTest::inetPostResults_StateChanged);

    connect(m_sckUpload, &TcpSocket::ConnectEvent, this, &frmSpeedTest::sckUpload_Connect);
    connect(m_sckUpload, &TcpSocket::SendProgress, this, &frmSpeedTest::sckUpload_SendProgress);
    connect(m_sckUpload, &TcpSocket::SendComplete, this, &frmSpeedTest::sckUpload_SendComplete);
    connect(m_sckUpload, &TcpSocket::DataArrival, this, &frmSpeedTest::sckUpload_DataArrival);
    connect(m_sckUpload, &TcpSocket::Error, this, &frmSpeedTest::sckUpload_Error);
    // Close events go straight to closeHandling, which does nothing for an attempt already counted
    // after an error, a send-complete or a time-out.
    connect(m_sckUpload, &TcpSocket::CloseEvent, this,
            [this] { handler(QStringLiteral("sckUpload_Close"), [this] { closeHandling(m_upload); }); });

    connect(m_sckDownload, &TcpSocket::ConnectEvent, this, &frmSpeedTest::sckDownload_Connect);
    connect(m_sckDownload, &TcpSocket::DataArrival, this, &frmSpeedTest::sckDownload_DataArrival);
    connect(m_sckDownload, &TcpSocket::Error, this, &frmSpeedTest::sckDownload_Error);
    connect(m_sckDownload, &TcpSocket::CloseEvent, this,
            [this] { handler(QStringLiteral("sckDownload_Close"), [this] { closeHandling(m_download); }); });
}

frmSpeedTest::~frmSpeedTest() = default;

// Copies the upload and download limits into the phases; they take effect at the next armTimer,
// not on a timer already running.
void frmSpeedTest::setTimeouts(const Timeouts& t)
{
    m_timeouts = t;
    m_upload.timeoutMs = t.upload;
    m_download.timeoutMs = t.download;
}

// Returns a snapshot of the run's fields under their older names, as copies the caller can read
// without changing the run.
frmSpeedTest::State frmSpeedTest::state() const
{
    State s;
    s.mstrDownloadPages = m_downloadPages;
    s.mstrUploadSites = m_uploadSites;
    s.mstrUserIdHash = m_userIdHash;
    s.mblnRunTestWhenResourcesArrive = m_runTestWhenResourcesArrive;
    s.mstrSitesTried = m_upload.tried;
    s.mlngUploadBytes = m_uploadBytes;
    s.mlngUploadStartTick = m_uploadStartTick;
    s.mintUploadAttempts = m_upload.attempts;
    s.msngFastestUploadSpeed = m_upload.fastestSpeed;
    s.mstrFastestUploadSite = m_upload.fastestEntry;
    s.mblnUploadInProgress = m_upload.inProgress;
    s.mstrPagesTried = m_download.tried;
    s.mlngDownloadBytes = m_downloadBytes;
    s.mlngDownloadStartTick = m_downloadStartTick;
    s.mlngDownloadLastTick = m_downloadLastTick;
    s.mblnDownloadStarted = m_downloadStarted;
    s.mintDownloadAttempts = m_download.attempts;
    s.msngFastestDownloadSpeed = m_download.fastestSpeed;
    s.mstrFastestDownloadPage = m_download.fastestEntry;
    s.mblnDownloadInProgress = m_download.inProgress;
    s.mblnCancel = m_cancel;
    s.gstrLatestVersion = m_latestVersion;
    return s;
}

// Runs body and turns a RuntimeError or any std::exception into a Failed end of the run, naming
// the handler, the error number and the description; other exception types are not caught here.
template <class F>
void frmSpeedTest::handler(const QString& name, F&& body)
{
    qint32 number = 0;
    QString description;
    try {
        body();
        return;
    } catch (const RuntimeError& e) {
        number = e.number();
        description = e.description();
    } catch (const std::exception& e) {
        number = err::InvalidProcedureCall;
        description = QString::fromLocal8Bit(e.what());
    }
    // A run must never stay in its running state after a failure: it ends first,
    // so that nothing of it goes on while the user reads the report.
    endRun(RunOutcome::Kind::Failed, QStringLiteral("The test stopped after an error in %1: %2, %3")
                                         .arg(name)
                                         .arg(number)
                                         .arg(description));
    m_services.ReportError(name, number, description);
}

// runStateChanged is emitted only on a real change of state.
void frmSpeedTest::setRunState(RunState state)
{
    if (m_runState == state)
        return;
    m_runState = state;
    emit runStateChanged(state);
}

// A run is attended only when the user started it and the window callback is set and reports the
// main window visible; a scheduled run never counts as attended.
bool frmSpeedTest::attended() const
{
    return !m_request.scheduled && m_request.mainWindowVisible && m_request.mainWindowVisible();
}

// The worker loads at its first use by a test run: it reloads the resources and
// starts the weekly renewal check.
void frmSpeedTest::ensureLoaded()
{
    // This runs once per object: later calls return at once, so the renewal timer is started only
    // once.
    if (m_loaded)
        return;
    m_loaded = true;
    LoadTestResources();
    m_tmrGetTestResources.setInterval(m_timeouts.renewalCheck);
    m_tmrGetTestResources.start();
}

// Stopping first makes the countdown restart from the full interval, even when the timer was
// already running.
void frmSpeedTest::armTimer(QTimer& timer, int interval)
{
    timer.stop();
    timer.setInterval(interval);
    timer.start();
}

QString frmSpeedTest::TestResourcesPath()
{
    return paths::appFile(QStringLiteral("TestResources.txt"));
}

void frmSpeedTest::DeleteTestResources()
{
    // A missing file is not an error; the next run then fetches the lists, since resumeRun needs
    // the file to exist.
    QFile::remove(TestResourcesPath());
}

// ---------------------------------------------------------------- a run

void frmSpeedTest::RunUploadSpeedTest(const RunRequest& request)
{
    // A second start while isRunning() holds is only logged, and the running request and outcome
    // are kept.
    if (isRunning()) {
        m_services.WriteLog(QStringLiteral("A test is already running"));
        return;
    }
    m_request = request;
    // The outcome is reset before any early end, so an unreadable settings file still reports the
    // scheduled flag.
    m_outcome = RunOutcome();
    m_outcome.scheduled = request.scheduled;
    m_cancel = false;
    m_fetchedThisRun = false;
    // The state must be Running before the settings check, because endRun does nothing unless
    // isRunning() holds.
    setRunState(RunState::Running);
    if (const QString problem = m_services.settings->problem(); !problem.isEmpty()) {
        m_services.WriteLog(problem);
        endRun(RunOutcome::Kind::SettingsUnreadable, problem + QLatin1Char('.'));
        return;
    }
    resumeRun();
}

// Entered from RunUploadSpeedTest and again when fetched lists arrive; the upload phase's counters
// are reset on each entry.
void frmSpeedTest::resumeRun()
{
    handler(QStringLiteral("RunUploadSpeedTest"), [this] {
        m_services.log->DeleteLog();
        emit runStateChanged(m_runState); // the tray animation starts afresh
        ensureLoaded();
        m_upload.tried.clear();
        m_upload.attempts = 0;
        m_upload.fastestSpeed = 0;
        m_upload.fastestEntry.clear();
        // The lists count only when they are loaded, still on disk and not marked damaged, so a
        // file deleted by the weekly timer forces a fetch even while the lists are in memory.
        const bool haveResources = IsStringArrayInitialised(m_downloadPages) &&
                                   QFile::exists(TestResourcesPath()) && m_resourcesWhole;
        // One fetch per run: when its lists could not be saved, the run goes on with
        // them rather than fetching again and again.
        if (!haveResources && !m_fetchedThisRun) {
            m_fetchedThisRun = true;
            // The reply handler sees this flag and calls resumeRun again, which then skips the
            // fetch because m_fetchedThisRun is set.
            m_runTestWhenResourcesArrive = true;
            GetTestResources();
            return;
        }
        // 37 is where the upload's share of the overall bar starts; the fetch showed 12.
        emit overallProgress(37);
        emit testProgress(0, m_upload.name, true);
        if (attended())
            emit progressWindowRequested();
        m_upload.inProgress = true;
        // The time-out starts before a site is chosen and the socket connects, so connection time
        // counts towards the limit.
        armTimer(m_tmrUploadTimeOut, m_upload.timeoutMs);
        QString site;
        // While nothing has been tried, the first choice is the remembered fastest site when the
        // list still holds it.
        if (!GetWebSiteToPostTo(site)) {
            m_services.WriteLog(m_upload.noTargetLog);
            endRun(RunOutcome::Kind::NoTarget, QStringLiteral("No upload site was left to try."));
            return;
        }
        connectSocket(m_upload, site, false);
    });
}

void frmSpeedTest::Cancel()
{
    // Cancel only marks the run. The flag is acted on when the current attempt closes or the list
    // reply arrives, and the state stays Cancelling until then.
    if (m_runState != RunState::Running)
        return;
    m_cancel = true;
    setRunState(RunState::Cancelling);
}

void frmSpeedTest::endRun(RunOutcome::Kind kind, const QString& sentence)
{
    // Only the first end counts. m_stopping makes a nested call made while StopTest runs return
    // without overwriting the outcome.
    if (!isRunning() || m_stopping)
        return;
    m_outcome.kind = kind;
    m_outcome.sentence = sentence;
    // The figures copied are each phase's best recorded speed and entry.
    m_outcome.uploadSpeed = m_upload.fastestSpeed;
    m_outcome.uploadSite = m_upload.fastestEntry;
    m_outcome.downloadSpeed = m_download.fastestSpeed;
    m_outcome.downloadPage = m_download.fastestEntry;
    StopTest();
}

// Every run ends here, whatever the reason.
void frmSpeedTest::StopTest()
{
    // m_stopping is set around the cleanup so that a nested endRun returns at once.
    m_stopping = true;
    m_services.run(QStringLiteral("StopTest"), [this] {
        m_tmrDownloadTimeOut.stop();
        m_tmrUploadTimeOut.stop();
        // A run that ended early must not leave an attempt open for its stray events.
        m_upload.inProgress = false;
        m_download.inProgress = false;
        m_sckUpload->Close();
        m_sckDownload->Close();
        m_runTestWhenResourcesArrive = false;
        m_cancel = false;
    });
    m_stopping = false;
    // Idle is set before runFinished is emitted, so a listener may start a new run from that
    // signal.
    setRunState(RunState::Idle);
    emit runFinished(m_outcome);
}

// ---------------------------------------------------------------- test resources

void frmSpeedTest::tmrGetTestResources_Timer()
{
    // Weekly renewal works in three cases. A first tick stores a due time a week ahead, and a tick
    // past the due time stores next week and deletes the cached lists. A due time more than seven
    // calendar days away, which a clock set back can leave, is pulled in to a week from now.
    m_services.run(QStringLiteral("tmrGetTestResources_Timer"), [this] {
        SettingsStore& store = *m_services.settings;
        const QDateTime now = m_services.clock->now();
        const auto due = store.get(settings::GetTestResources);
        const QDateTime nextWeek = now.addDays(7);
        if (!due) {
            store.set(settings::GetTestResources, nextWeek);
            return;
        }
        if (now > *due) {
            store.set(settings::GetTestResources, nextWeek);
            DeleteTestResources(); // a failure here is ignored
            return;
        }
        if (std::abs(now.date().daysTo(due->date())) > 7)
            store.set(settings::GetTestResources, nextWeek);
    });
}

void frmSpeedTest::GetTestResources()
{
    handler(QStringLiteral("GetTestResources"), [this] {
        ensureLoaded();
        Inet& inet = *m_inetResources;
        ConfigureInet(inet, *m_services.options, false);
        inet.RequestTimeout = m_timeouts.request;
        // The service is contacted only after the user agrees; a refusal ends the run as Declined.
        if (!m_services.consent->askCallHome(CallHome::Download)) {
            m_services.WriteLog(QStringLiteral("Download warning cancelled"));
            endRun(RunOutcome::Kind::Declined, QStringLiteral("You chose not to fetch the list of test sites."));
            return;
        }
        // 12 marks the fetch on the overall bar; the upload phase later starts at 37.
        emit overallProgress(12);
        emit testProgress(0, QStringLiteral("Getting test resources"), true);
        // The reply comes back through inetGetSpeedTestResources_StateChanged.
        inet.Execute(m_services.ServiceHost() + QStringLiteral("/velkor/qorvane/api/GetSpeedTestResources.asp?Id=") +
                         m_services.brondelId(),
                     QStringLiteral("GET"));
    });
}

void frmSpeedTest::inetGetSpeedTestResources_StateChanged(int state)
{
    handler(QStringLiteral("inetGetSpeedTestResources_StateChanged"), [&] {
        if (m_cancel) {
            m_inetResources->Cancel();
            // A cancelled run must not start again when this reply turns out to be usable.
            m_runTestWhenResourcesArrive = false;
            endRun(RunOutcome::Kind::Cancelled, QStringLiteral("The test was cancelled."));
        }
        // Only icResponseCompleted and icError end the fetch; other states are logged by number.
        if (state == Inet::icResponseCompleted) {
            m_services.WriteLog(QStringLiteral("Completed"));
            emit testProgress(50, QStringLiteral("Getting test resources"), true);
            const QString reply = m_inetResources->ReadWholeReply();
            // A reply that parses replaces the lists in memory before it is saved. One that does
            // not parse leaves the earlier lists and ends the run as NoResources.
            if (ParseTestResources(reply)) {
                SaveTestResources();
                if (m_runTestWhenResourcesArrive) {
                    m_runTestWhenResourcesArrive = false;
                    emit testProgress(100, QStringLiteral("Getting test resources"), true);
                    // resumeRun checks the lists again and starts the upload phase.
                    resumeRun();
                }
            } else {
                m_services.WriteLog(QStringLiteral("Could not get download resources"));
                endRun(RunOutcome::Kind::NoResources, QStringLiteral("The service's list of test sites could not be used."));
            }
        } else if (state == Inet::icError) {
            m_services.MsgBox(QStringLiteral("An error occurred attempting to get the list of web sites to test your "
                                             "speed against.  It may not be possible to test the speed of your "
                                             "Internet connection."),
                              MsgButtons::OK, MsgIcon::Exclamation);
            endRun(RunOutcome::Kind::NoResources,
                   QStringLiteral("The list of test sites could not be fetched from the service: %1, %2")
                       .arg(m_inetResources->ResponseCode())
                       .arg(m_inetResources->ResponseInfo()));
        } else {
            m_services.WriteLog(QString::number(state));
        }
    });
}

bool frmSpeedTest::ParseTestResources(const QString& reply)
{
    try {
        // The reply is fields separated by '*': download pages, upload sites, the user-id hash,
        // the latest version and a fifth field. Each field is trimmed at its end, and each list
        // holds one entry per CR LF-separated line. A reply with fewer than five fields is refused
        // whole.
        const QStringList fields = reply.split(QLatin1Char('*'));
        if (fields.size() < 5)
            return false;
        QStringList trimmed;
        for (int i = 0; i < 5; ++i)
            trimmed << EndTrim(fields.at(i));
        // A name with a blank or a control character would write its own lines into
        // the request sent to a test site; such entries are dropped.
        const auto lines = [this](const QString& field) {
            QStringList list;
            if (field.isEmpty())
                return list;
            // An empty field gives an empty list rather than a list holding one empty entry.
            for (const QString& entry : field.split(CRLF)) {
                if (unsafeEntry(entry))
                    m_services.WriteLog(QStringLiteral("Test resource dropped: ") + ShowControlCharacters(entry));
                else
                    list << entry;
            }
            return list;
        };
        const QStringList pages = lines(trimmed.at(0));
        const QStringList sites = lines(trimmed.at(1));
        // An empty list could never run a test and would make every run fetch again;
        // a list longer than the saved file can hold would be refused at every load.
        if (pages.isEmpty() || sites.isEmpty() || pages.size() > MaxListEntries || sites.size() > MaxListEntries)
            return false;
        // Members change only after every check has passed, so a refused reply keeps the lists
        // already held.
        m_downloadPages = pages;
        m_uploadSites = sites;
        m_userIdHash = trimmed.at(2);
        m_latestVersion = trimmed.at(3);
        // Lists fresh from the service are marked whole even when the save below fails.
        m_resourcesWhole = true;
        return true;
    } catch (...) {
        // Any exception while parsing counts as an unusable reply.
        return false;
    }
}

void frmSpeedTest::SaveTestResources()
{
    m_services.run(QStringLiteral("SaveTestResources"), [this] {
        if (!IsStringArrayInitialised(m_downloadPages))
            return;
        QString text = QString::number(m_downloadPages.size() - 1) + CRLF;
        for (const QString& page : m_downloadPages)
            text += page + CRLF;
        text += QString::number(m_uploadSites.size() - 1) + CRLF;
        for (const QString& site : m_uploadSites)
            text += site + CRLF;
        writeFileAtomically(TestResourcesPath(), text.toUtf8());
        try {
            // The hash is kept in the settings, not in the file, and LoadTestResources reads it
            // back from there.
            m_services.settings->set(settings::UserIdHash, m_userIdHash);
        } catch (const RuntimeError&) {
            // Lists kept without their hash would post every later result without it:
            // the next run fetches both again.
            QFile::remove(TestResourcesPath());
            throw;
        }
    });
}

void frmSpeedTest::LoadTestResources()
{
    m_services.run(QStringLiteral("LoadTestResources"), [this] {
        const QString path = TestResourcesPath();
        if (!QFileInfo::exists(path))
            return;
        // Cleared first, so a throw below leaves the lists marked not whole and the next run
        // fetches afresh.
        m_resourcesWhole = false;
        // Never more than a valid file can hold: the file may be anything.
        bool tooLarge = false;
        const std::optional<QByteArray> read = readFileCapped(path, MaxResourcesFileBytes, &tooLarge);
        if (!read)
            throw RuntimeError(err::PermissionDenied, QStringLiteral("Permission denied: %1").arg(path));
        if (tooLarge)
            throw RuntimeError(err::PathFileAccess, QStringLiteral("%1 is too large").arg(path));
        const QByteArray& bytes = *read;
        const QStringList lines = QString::fromUtf8(bytes).split(CRLF);
        qsizetype next = 0;
        // The file's last CR LF ends the last line; it does not start another.
        const qsizetype lineCount = (lines.size() > 0 && lines.back().isEmpty()) ? lines.size() - 1 : lines.size();
        bool whole = true;
        // Reads one count line and then upper + 1 entries from next on. If no line is left for the
        // count, the file is cut short and the list stays as it was; a count that is not a number,
        // or that rounds outside 0..65535, throws.
        const auto readList = [&](QStringList& list) {
            if (next >= lineCount) {
                whole = false;
                return;
            }
            const auto n = ToNumber(lines.at(next++));
            if (!n)
                throw RuntimeError(err::TypeMismatch, QStringLiteral("Type mismatch"));
            const qint64 upper = RoundHalfEven(*n);
            // A count beyond any real list is damage, not a list to make room for.
            if (upper < 0 || upper >= MaxListEntries)
                throw RuntimeError(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
            // The list is sized to the count before reading, so a list cut short keeps empty
            // entries at its end and marks the file not whole.
            QStringList read(upper + 1);
            qint64 i = 0;
            for (; i <= upper && next < lineCount; ++i)
                read[i] = lines.at(next++);
            if (i <= upper)
                whole = false;
            // Entries that would break a request line stay in the list but mark the file not
            // whole, so the next run fetches fresh lists.
            for (const QString& entry : std::as_const(read))
                if (unsafeEntry(entry))
                    whole = false;
            list = read;
        };
        readList(m_downloadPages);
        readList(m_uploadSites);
        // A list cut short or damaged makes the next run fetch afresh, as a missing file does.
        m_resourcesWhole = whole;
        // The hash is read from the settings even when the lists are not whole.
        m_userIdHash = m_services.settings->get(settings::UserIdHash);
    });
}

// ---------------------------------------------------------------- choosing targets

bool frmSpeedTest::chooseEntry(Phase& phase, QString& chosen)
{
    bool found = false;
    m_services.run(phase.chooseHandler, [&] {
        const QStringList& list = *phase.list;
        const QString last = m_services.settings->get(phase.remembered);
        // While tried is empty, the first choice is the remembered fastest entry if it is still
        // listed, and it becomes the only tried entry.
        if (!last.isEmpty() && !IsStringArrayInitialised(phase.tried) && IsStringInArray(last, list)) {
            phase.tried = QStringList{last};
            chosen = last;
            found = true;
            return;
        }
        // An empty list throws rather than being indexed.
        if (list.isEmpty())
            throw RuntimeError(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
        int misses = 0;
        while (misses < MaxMisses) {
            // next() is scaled to the last index and rounded halves to even. With five entries and
            // next() running from 0 to 1, the product runs from 0 to 4, and the two end indexes
            // get half the share of the middle ones.
            const qint64 index = RoundHalfEven(m_services.random->next() * double(list.size() - 1));
            const QString& entry = list.at(index);
            // Picking an entry already tried counts a miss. Ten misses in one call end the search
            // with nothing found, even when untried entries remain.
            if (IsStringInArray(entry, phase.tried)) {
                ++misses;
                continue;
            }
            phase.tried.append(entry);
            chosen = entry;
            found = true;
            return;
        }
    });
    // False unless an entry was chosen.
    return found;
}

bool frmSpeedTest::GetWebSiteToPostTo(QString& site)
{
    return chooseEntry(m_upload, site);
}

bool frmSpeedTest::GetWebPageToDownload(QString& page)
{
    return chooseEntry(m_download, page);
}

void frmSpeedTest::connectSocket(Phase& phase, const QString& entry, bool isPage)
{
    const OptionsPort& o = *m_services.options;
    // Through a proxy, the socket connects to the proxy and the absolute URL in the request line
    // names the target; without one, it connects to the target itself.
    if (o.useProxy()) {
        phase.socket->Connect(o.proxyServer(), o.httpPort());
        m_services.WriteLog(QStringLiteral("Connecting to: ") + entry + QStringLiteral(" via ") + o.proxyServer() +
                            QLatin1Char(':') + o.httpPort());
    } else {
        QString host, port;
        // Sites are already host[:port]; pages first pass through GetHostName.
        SplitHostPort(isPage ? GetHostName(entry) : entry, host, port);
        phase.socket->Connect(host, port);
        m_services.WriteLog(QStringLiteral("Connecting to: ") + entry);
    }
}

void frmSpeedTest::recordSpeed(Phase& phase, float speed)
{
    m_services.WriteLog(QStringLiteral("Detemined Speed: ") + SpeedText(speed) + QStringLiteral(" KBits/sec"));
    // Only a strictly faster speed is kept, so a tie keeps the earlier entry, and a phase with no
    // measured speed keeps fastestEntry empty.
    if (speed > phase.fastestSpeed) {
        phase.fastestSpeed = speed;
        phase.fastestEntry = phase.current();
    }
}

// An attempt has ended (the server closed, an error, the time-out or, for an
// upload, the send completed): it is counted once, then the next one starts.
void frmSpeedTest::closeHandling(Phase& phase)
{
    // An attempt can end through several events in turn, such as an error and then a close;
    // inProgress lets only the first of them count.
    if (!phase.inProgress)
        return;
    phase.inProgress = false;
    phase.timeout->stop();
    // beforeClosed runs before the socket closes and before the attempt is counted.
    if (phase.beforeClosed)
        phase.beforeClosed();
    m_services.WriteLog(QStringLiteral("Closed"));
    phase.socket->Close();
    ++phase.attempts;
    // Completion is checked before cancel, so a cancel asked for during the last attempt still
    // lets the phase hand on.
    if (phase.attempts >= phase.attemptsPerRun) {
        // An empty fastestEntry is stored as it is; chooseEntry ignores an empty remembered value.
        m_services.settings->set(phase.remembered, phase.fastestEntry);
        emit testProgress(100, phase.name, true);
        m_services.WriteLog(phase.fastestLog + SpeedText(phase.fastestSpeed) + QStringLiteral("KBits/Sec by ") +
                            phase.fastestEntry + QStringLiteral(" ***"));
        phase.completed();
        return;
    }
    if (m_cancel) {
        m_services.WriteLog(phase.cancelledLog);
        endRun(RunOutcome::Kind::Cancelled, QStringLiteral("The test was cancelled."));
        return;
    }
    // Two of four upload attempts done give 37 + 12.5 = 49.5, which rounds halves to even to 50
    // overall, and 50 for the phase. Three of eight downloads give 71.375, so 71 overall, and
    // 37.5, so 38 for the phase.
    const double done = double(phase.attempts) / phase.attemptsPerRun;
    emit overallProgress(int(RoundHalfEven(phase.overallBase + 25.0 * done)));
    emit testProgress(int(RoundHalfEven(100.0 * done)), phase.name, true);
    QString entry;
    if (chooseEntry(phase, entry)) {
        // inProgress and the timer are set before the new connection is asked for, so the new
        // connection's events are accepted.
        phase.inProgress = true;
        armTimer(*phase.timeout, phase.timeoutMs);
        phase.startAttempt(entry);
    } else {
        m_services.WriteLog(phase.noTargetLog);
        // The phase is told apart by its address to choose the sentence.
        endRun(RunOutcome::Kind::NoTarget, &phase == &m_upload ? QStringLiteral("No upload site was left to try.")
                                                              : QStringLiteral("No download page was left to try."));
    }
}

// ---------------------------------------------------------------- upload phase

QByteArray frmSpeedTest::UploadRequest(const QString& site, const QString& body)
{
    // The request line holds an absolute URI with HTTP/1.0. Content-Length is the body's character
    // count, which equals its Latin-1 byte count.
    const QString request = QStringLiteral("POST http://") + site + QStringLiteral("/ HTTP/1.0\r\n") + RequestHeaders +
                            QStringLiteral("Content-Length: ") + QString::number(body.size()) + CRLF + CRLF + body;
    return request.toLatin1();
}

void frmSpeedTest::sckUpload_Connect()
{
    // Events that arrive after the run ended, such as a late connect, are ignored.
    if (!isRunning())
        return;
    handler(QStringLiteral("sckUpload_Connect"), [this] {
        m_services.WriteLog(QStringLiteral("Connected to upload resource"));
        // The body is "Post=" followed by 30000 payload letters, 30005 characters in all.
        const QString body = QStringLiteral("Post=") + m_payload.GetChunkOfRandomData(RandomDataLength);
        const QString site = m_upload.current();
        const QByteArray request = UploadRequest(site, body);
        // m_uploadBytes counts the request line and the headers as well as the body, and it is the
        // figure the speed divides.
        m_uploadBytes = request.size();
        m_services.WriteLog(QStringLiteral("Start 0,") + QString::number(m_services.clock->tickCount()) +
                            QLatin1Char(',') + site);
        if (m_sckUpload->State() == StateConnected) {
            // The start tick is taken just before SendData, so connection time is not part of the
            // measurement.
            m_uploadStartTick = m_services.clock->tickCount();
            m_sckUpload->SendData(request);
        } else {
            const int socketState = m_sckUpload->State();
            endRun(RunOutcome::Kind::Failed, QStringLiteral("The connection to an upload site failed."));
            m_services.WriteLog(QStringLiteral("Connected to upload server but in a bad socket state: ") +
                                QString::number(socketState));
        }
    });
}

void frmSpeedTest::sckUpload_SendProgress(qint64 sent, qint64 remaining)
{
    if (!isRunning())
        return;
    m_services.WriteLog(QStringLiteral("Send Progress: ") + QString::number(sent) + QLatin1Char(',') +
                        QString::number(m_services.clock->tickCount()) + QLatin1Char(',') + QString::number(remaining));
}

void frmSpeedTest::sckUpload_SendComplete()
{
    if (!isRunning())
        return;
    handler(QStringLiteral("sckUpload_SendComplete"), [this] {
        const qint32 t = m_services.clock->tickCount();
        m_services.WriteLog(QStringLiteral("Send Complete: ") + QString::number(m_uploadBytes) + QLatin1Char(',') +
                            QString::number(m_services.clock->tickCount()));
        // The speed is bytes × 8 over elapsed ticks, which with millisecond ticks is KBits/sec:
        // 30400 bytes sent in 500 ticks give 243200 / 500 = 486.4. A tick count that did not move
        // forward records nothing.
        if (t > m_uploadStartTick)
            recordSpeed(m_upload, float(double(m_uploadBytes) * 8.0 / double(qint64(t) - m_uploadStartTick)));
        // The attempt ends on SendComplete, without waiting for the server's answer.
        m_sckUpload->Close();
        closeHandling(m_upload);
    });
}

void frmSpeedTest::sckUpload_DataArrival(qint64)
{
    if (!isRunning())
        return;
    handler(QStringLiteral("sckUpload_DataArrival"), [this] {
        // The upload site's answer is read and not used.
        if (m_sckUpload->State() == StateConnected)
            m_sckUpload->GetData();
    });
}

void frmSpeedTest::sckUpload_Error(int, const QString& description)
{
    if (!isRunning())
        return;
    handler(QStringLiteral("sckUpload_Error"), [&] {
        // An error counts as a finished attempt; with no speed recorded, it cannot become the
        // fastest.
        m_services.WriteLog(QStringLiteral("BAD: ") + m_upload.current() + QStringLiteral(" Err: ") + description);
        m_sckUpload->Close();
        closeHandling(m_upload);
    });
}

void frmSpeedTest::tmrUploadTimeOut_Timer()
{
    handler(QStringLiteral("tmrUploadTimeOut_Timer"), [this] {
        m_services.WriteLog(QStringLiteral("Upload timeout"));
        m_sckUpload->Close();
        // The timer is stopped here as well, because closeHandling returns early, leaving the
        // repeating timer running, when the attempt was already counted.
        m_tmrUploadTimeOut.stop();
        closeHandling(m_upload);
    });
}

// ---------------------------------------------------------------- download phase

QByteArray frmSpeedTest::DownloadRequest(const QString& page, const QString& query)
{
    // The query is ten random payload letters. RequestHeaders followed by CRLF ends the request
    // with a blank line.
    const QString request = QStringLiteral("GET http://") + page + QLatin1Char('?') + query +
                            QStringLiteral(" HTTP/1.0\r\n") + RequestHeaders + CRLF;
    return request.toLatin1();
}

void frmSpeedTest::RunDownloadSpeedTest()
{
    handler(QStringLiteral("RunDownloadSpeedTest"), [this] {
        // These counters are reset on every run, since the phase record outlives it.
        m_download.tried.clear();
        m_download.attempts = 0;
        m_download.fastestSpeed = 0;
        m_download.fastestEntry.clear();
        // 62 is where the download's share of the overall bar starts, where the upload's 37 + 25
        // ended.
        emit overallProgress(62);
        emit testProgress(0, m_download.name, true);
        m_download.inProgress = true;
        armTimer(m_tmrDownloadTimeOut, m_download.timeoutMs);
        m_downloadStarted = false;
        m_downloadBytes = 0;
        QString page;
        if (!GetWebPageToDownload(page)) {
            m_services.WriteLog(QStringLiteral("Could not find a web page to download from"));
            endRun(RunOutcome::Kind::NoTarget, QStringLiteral("No download page was left to try."));
            return;
        }
        connectSocket(m_download, page, true);
    });
}

void frmSpeedTest::sckDownload_Connect()
{
    if (!isRunning())
        return;
    handler(QStringLiteral("sckDownload_Connect"), [this] {
        m_services.WriteLog(QStringLiteral("Connected to download resource"));
        const QByteArray request = DownloadRequest(m_download.current(), m_payload.GetChunkOfRandomData(10));
        if (m_sckDownload->State() == StateConnected) {
            m_sckDownload->SendData(request);
        } else {
            const int socketState = m_sckDownload->State();
            endRun(RunOutcome::Kind::Failed, QStringLiteral("The connection to a download page failed."));
            m_services.WriteLog(QStringLiteral("Connected to download server but in a bad socket state: ") +
                                QString::number(socketState));
        }
    });
}

void frmSpeedTest::sckDownload_DataArrival(qint64 bytes)
{
    if (!isRunning())
        return;
    handler(QStringLiteral("sckDownload_DataArrival"), [&] {
        m_services.WriteLog(QStringLiteral("Data arrival: ") + QString::number(bytes) + QLatin1Char(',') +
                            QString::number(m_services.clock->tickCount()));
        // The first arrival only starts the clock, and its bytes are not counted. Arrivals of 1000
        // bytes at tick 100, 4000 at tick 150 and 4000 at tick 300 give 8000 bytes over 200 ticks:
        // 8000 × 8 / 200 = 320.
        if (m_downloadStarted) {
            m_downloadBytes += bytes;
            m_downloadLastTick = m_services.clock->tickCount();
        } else {
            m_downloadStartTick = m_services.clock->tickCount();
            m_downloadStarted = true;
        }
        // The data is read and not kept; only its byte count matters.
        if (m_sckDownload->State() == StateConnected)
            m_sckDownload->GetData();
    });
}

void frmSpeedTest::sckDownload_Error(int, const QString& description)
{
    if (!isRunning())
        return;
    handler(QStringLiteral("sckDownload_Error"), [&] {
        m_services.WriteLog(QStringLiteral("BAD: ") + m_download.current() + QStringLiteral(" Err: ") + description);
        m_sckDownload->Close();
        closeHandling(m_download);
    });
}

void frmSpeedTest::tmrDownloadTimeOut_Timer()
{
    handler(QStringLiteral("tmrDownloadTimeOut_Timer"), [this] {
        m_services.WriteLog(QStringLiteral("Download timeout"));
        // The time-out counts as a finished attempt, like an error.
        m_sckDownload->Close();
        m_tmrDownloadTimeOut.stop();
        closeHandling(m_download);
    });
}

// The bytes after the first arrival over the time from the first to the last arrival.
void frmSpeedTest::measureDownload()
{
    // An attempt with one arrival or none leaves no span after the start tick, and nothing is
    // recorded for it.
    if (m_downloadLastTick > m_downloadStartTick)
        recordSpeed(m_download, float(double(m_downloadBytes) * 8.0 /
                                      double(qint64(m_downloadLastTick) - m_downloadStartTick)));
}

// ---------------------------------------------------------------- posting

QString frmSpeedTest::ResultsQuery(const QString& brondelId, float downloadSpeed, float uploadSpeed, bool scheduled,
                                  const QDateTime& testTime, const QString& hash)
{
    // Only spaces are turned into %20; other characters in the values go as they are. The speeds
    // are in KBits/sec, and the hash is the one stored with the lists.
    QString query = QStringLiteral("PublicUserId=") + brondelId + QStringLiteral("&LongDownSpeed=") +
                    SpeedText(downloadSpeed) + QStringLiteral("&LongUpSpeed=") + SpeedText(uploadSpeed) +
                    QStringLiteral("&Scheduled=") + FromBoolean(scheduled) + QStringLiteral("&TestTimeLocal=") +
                    FormatDueTime(testTime) + QStringLiteral("&Hash=") + hash;
    query.replace(QLatin1Char(' '), QStringLiteral("%20"));
    return query;
}

void frmSpeedTest::SendResultsToServer()
{
    handler(QStringLiteral("SendResultsToServer"), [this] {
        // 87 is where the download's share of the overall bar ended (62 + 25).
        emit overallProgress(87);
        emit testProgress(50, QStringLiteral("Contacting Velkor server"), true);
        const QString query = ResultsQuery(m_services.brondelId(), m_download.fastestSpeed, m_upload.fastestSpeed,
                                           m_request.scheduled, m_services.clock->now(), m_userIdHash);
        Inet& inet = *m_inetPost;
        ConfigureInet(inet, *m_services.options, false);
        inet.RequestTimeout = m_timeouts.request;
        if (inet.AccessType == Inet::icNamedProxy)
            m_services.WriteLog(QStringLiteral("Sending the results to the server via proxy:") + inet.Proxy);
        else
            m_services.WriteLog(QStringLiteral("Sending the results to the server"));
        // The user is asked after the request is prepared; a refusal ends the run as Declined,
        // with the measured speeds in the outcome.
        if (!m_services.consent->askCallHome(CallHome::Upload)) {
            m_services.WriteLog(QStringLiteral("Upload warning cancelled"));
            endRun(RunOutcome::Kind::Declined, QStringLiteral("You chose not to send the results to the service."));
            return;
        }
        inet.Execute(m_services.ServiceHost() + QStringLiteral("/velkor/qorvane/api/PostSpeedTestResults.asp") +
                         QLatin1Char('?') + query,
                     QStringLiteral("GET"));
    });
}

void frmSpeedTest::inetPostResults_StateChanged(int state)
{
    handler(QStringLiteral("inetPostResults_StateChanged"), [&] {
        // Read once before any endRun, and used for every dialog below.
        const bool isAttended = attended();
        MsgAnswer retry = MsgAnswer::No;
        RunOutcome::Kind failure = RunOutcome::Kind::Refused;
        QString why;
        if (state == Inet::icResponseCompleted) {
            m_services.WriteLog(QStringLiteral("Posting results: Completed"));
            emit testProgress(90, QStringLiteral("Posting results"), true);
            const QString reply = m_inetPost->ReadWholeReply();
            // The reply is kept in the outcome before endRun, so runFinished carries it whatever
            // it says.
            m_outcome.serviceAnswer = reply;
            // Only the exact text OK counts as acceptance; anything else, including OK with blanks
            // or a line end, is a refusal.
            if (reply == QLatin1String("OK")) {
                m_services.WriteLog(QStringLiteral("Posting finished"));
                // The run ends before the dialogs, so the user reads them with the run already
                // Idle.
                endRun(RunOutcome::Kind::Completed, QStringLiteral("The service accepted the results."));
                if (isAttended) {
                    if (m_services.MsgBox(QStringLiteral("The test has been succesfully completed.\r\n\r\n"
                                                         "Would you like to go to the Velkor web site to see your "
                                                         "results?"),
                                          MsgButtons::YesNo, MsgIcon::Question) == MsgAnswer::Yes)
                        m_services.browser->open(m_services.ServiceHost() +
                                                 QStringLiteral("/velkor/Qorvane/Results/EntryPoint.asp?Id=") +
                                                 m_services.brondelId());
                    emit mainWindowFocusRequested();
                }
                if (QString::compare(m_latestVersion, AppVersion, Qt::CaseSensitive) > 0) {
                    m_services.WriteLog(QStringLiteral("New version number found"));
                    if (m_services.MsgBox(QStringLiteral("Version ") + m_latestVersion +
                                              QStringLiteral(" of the Brondel has been released.  Would you like to "
                                                             "download it?"),
                                          MsgButtons::YesNo, MsgIcon::Question) == MsgAnswer::Yes)
                        m_services.browser->open(m_services.ServiceHost() +
                                                 QStringLiteral("/velkor/qorvane/test/RunTest.asp"));
                }
                return;
            }
            // A huge answer goes into the log and the box cut to a readable length.
            const QString shown = ElideForDisplay(reply);
            m_services.WriteLog(QStringLiteral("Posting results error: ") + shown);
            why = QStringLiteral("The service did not accept the results. It answered: ") + ShowControlCharacters(shown);
            // A run nobody watches ends at once as Refused; an attended one offers a retry.
            if (!isAttended) {
                endRun(failure, why);
                return;
            }
            retry = m_services.MsgBox(QStringLiteral("An error occurred while attempting to post the results to the "
                                                     "Velkor web server. The web server reports: \r\n\r\n") +
                                          shown + QStringLiteral("\r\n\r\nWould you like to retry this operation?"),
                                      MsgButtons::YesNo, MsgIcon::Exclamation);
        } else if (state == Inet::icError) {
            m_services.WriteLog(QStringLiteral("Posting error: ") + QString::number(state));
            // A failed request ends as RequestFailed and carries the response code and text.
            failure = RunOutcome::Kind::RequestFailed;
            why = QStringLiteral("The results could not be sent to the service: %1, %2")
                      .arg(m_inetPost->ResponseCode())
                      .arg(m_inetPost->ResponseInfo());
            if (!isAttended) {
                endRun(failure, why);
                return;
            }
            retry = m_services.MsgBox(QStringLiteral("An error occurred attempting to post your speed results to the "
                                                     "Velkor web server. The operating system reports: \r\n\r\n") +
                                          QString::number(m_inetPost->ResponseCode()) + QStringLiteral(", ") +
                                          m_inetPost->ResponseInfo() +
                                          QStringLiteral("\r\n\r\nWould you like to retry this operation?"),
                                      MsgButtons::YesNo, MsgIcon::Exclamation);
        } else {
            // Other states are steps along the way and are only logged; the run waits for a final
            // state.
            m_services.WriteLog(QStringLiteral("Posting results: ") + QString::number(state));
            return;
        }
        // Yes sends the results again, which asks for the user's agreement again while the run is
        // still Running. No ends the run with the failure found above.
        if (retry == MsgAnswer::Yes) {
            SendResultsToServer();
        } else {
            endRun(failure, why);
            emit mainWindowFocusRequested();
        }
    });
}

} // namespace brondel
