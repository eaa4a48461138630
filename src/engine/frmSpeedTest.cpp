#include "frmSpeedTest.h"

#include "RandomData.h"
#include "core/Formats.h"
#include "core/General.h"
#include "core/Ports.h"
#include "platform/Browser.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/TcpSocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace brondel {

namespace {
const QString TestParameters = QStringLiteral("Test Parameters");
const QString LastFastestUploadSite = QStringLiteral("Last Fastest Upload Site");
const QString LastFastestDownloadPage = QStringLiteral("Last Fastest Download Page");
const QString CRLF = QStringLiteral("\r\n");
constexpr int UploadAttempts = 4;
constexpr int DownloadAttempts = 8;
constexpr int MaxMisses = 10;
constexpr int StateConnected = 7;

ProgressPort& progress()
{
    static struct NoProgress : ProgressPort
    {
        void SetOverallProgress(int) override {}
        void SetTestProgress(int, const QString&, bool) override {}
        bool cancelRequested() const override { return false; }
        void resetCancel() override {}
        void showProgress() override {}
        void hideProgress() override {}
    } none;
    return ports().progress ? *ports().progress : none;
}

const OptionsPort& options()
{
    return CurrentOptions();
}

QString brondelId()
{
    return CurrentBrondelId();
}

bool askCallHome(CallHome which)
{
    return ports().consent ? ports().consent->askCallHome(which) : false;
}

QString tick()
{
    return QString::number(clock().tickCount());
}

const QString RequestHeaders = QStringLiteral(
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
    "application/vnd.ms-powerpoint, application/msword, */*\r\n"
    "Accept -Language: en -au\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n");
} // namespace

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

QString ReadWholeReply(Inet& inet)
{
    QString reply;
    for (;;) {
        const QString chunk = inet.GetChunk(1024, 0);
        if (chunk.isEmpty())
            break;
        reply += chunk;
        QCoreApplication::processEvents();
    }
    return reply;
}

frmSpeedTest::frmSpeedTest(RunStatePort* runState, QObject* parent)
    : QObject(parent), m_runState(runState ? runState : &m_quietRunState), m_inetResources(new Inet(this)),
      m_inetPost(new Inet(this)), m_sckUpload(new TcpSocket(this)), m_sckDownload(new TcpSocket(this))
{
    tmrGetTestResources.setInterval(m_timeouts.renewalCheck);
    tmrUploadTimeOut.setSingleShot(false);
    tmrDownloadTimeOut.setSingleShot(false);
    connect(&tmrGetTestResources, &QTimer::timeout, this, &frmSpeedTest::tmrGetTestResources_Timer);
    connect(&tmrUploadTimeOut, &QTimer::timeout, this, &frmSpeedTest::tmrUploadTimeOut_Timer);
    connect(&tmrDownloadTimeOut, &QTimer::timeout, this, &frmSpeedTest::tmrDownloadTimeOut_Timer);
    connect(m_inetResources, &Inet::StateChanged, this, &frmSpeedTest::inetGetSpeedTestResources_StateChanged);
    connect(m_inetPost, &Inet::StateChanged, this, &frmSpeedTest::inetPostResults_StateChanged);

    connect(m_sckUpload, &TcpSocket::ConnectEvent, this, &frmSpeedTest::sckUpload_Connect);
    connect(m_sckUpload, &TcpSocket::SendProgress, this, &frmSpeedTest::sckUpload_SendProgress);
    connect(m_sckUpload, &TcpSocket::SendComplete, this, &frmSpeedTest::sckUpload_SendComplete);
    connect(m_sckUpload, &TcpSocket::DataArrival, this, &frmSpeedTest::sckUpload_DataArrival);
    connect(m_sckUpload, &TcpSocket::Error, this, &frmSpeedTest::sckUpload_Error);
    connect(m_sckUpload, &TcpSocket::CloseEvent, this, &frmSpeedTest::sckUpload_Close);

    connect(m_sckDownload, &TcpSocket::ConnectEvent, this, &frmSpeedTest::sckDownload_Connect);
    connect(m_sckDownload, &TcpSocket::DataArrival, this, &frmSpeedTest::sckDownload_DataArrival);
    connect(m_sckDownload, &TcpSocket::Error, this, &frmSpeedTest::sckDownload_Error);
    connect(m_sckDownload, &TcpSocket::CloseEvent, this, &frmSpeedTest::sckDownload_Close);
}

frmSpeedTest::~frmSpeedTest() = default;

void frmSpeedTest::setRunState(RunStatePort* runState)
{
    m_runState = runState ? runState : &m_quietRunState;
}

// The worker's window loads at its first use by a test run: reload the resources
// and start the weekly renewal check.
void frmSpeedTest::Form_Load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    LoadTestResources();
    tmrGetTestResources.setInterval(m_timeouts.renewalCheck);
    tmrGetTestResources.start();
}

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

// ---------------------------------------------------------------- test resources

void frmSpeedTest::tmrGetTestResources_Timer()
{
    RunHandler(QStringLiteral("tmrGetTestResources_Timer"), [this] {
        const QString key = QStringLiteral("Get Test Resources");
        const QString section = QStringLiteral("Schedule");
        const QDateTime now = clock().now();
        const auto due = ParseDueTime(ReadSetting(section, key, QString()));
        const QString nextWeek = FormatDueTime(now.addDays(7));
        if (!due) {
            WriteSetting(section, key, nextWeek);
            return;
        }
        if (now > *due) {
            WriteSetting(section, key, nextWeek);
            QFile::remove(TestResourcesPath());  // a failure here is ignored
            return;
        }
        if (std::abs(now.date().daysTo(due->date())) > 7)
            WriteSetting(section, key, nextWeek);
    });
}

void frmSpeedTest::GetTestResources()
{
    RunHandler(QStringLiteral("GetTestResources"), [this] {
        Form_Load();
        Inet& inet = *m_inetResources;
        ConfigureInet(inet, options(), false);
        inet.RequestTimeout = m_timeouts.request;
        if (!askCallHome(CallHome::Download)) {
            WriteLog(QStringLiteral("Download warning cancelled"));
            StopTest();
            return;
        }
        progress().SetOverallProgress(12);
        progress().SetTestProgress(0, QStringLiteral("Getting test resources"), true);
        inet.Execute(ServiceHost() + QStringLiteral("/velkor/qorvane/api/GetSpeedTestResources.asp?Id=") + brondelId(),
                     QStringLiteral("GET"));
    });
}

void frmSpeedTest::inetGetSpeedTestResources_StateChanged(int state)
{
    RunHandler(QStringLiteral("inetGetSpeedTestResources_StateChanged"), [&] {
        if (progress().cancelRequested()) {
            m_inetResources->Cancel();
            // A cancelled run must not start again when this reply turns out to be usable.
            mblnRunTestWhenResourcesArrive = false;
            StopTest();
        }
        if (state == Inet::icResponseCompleted) {
            WriteLog(QStringLiteral("Completed"));
            progress().SetTestProgress(50, QStringLiteral("Getting test resources"), true);
            const QString reply = ReadWholeReply(*m_inetResources);
            if (ParseTestResources(reply)) {
                SaveTestResources();
                if (mblnRunTestWhenResourcesArrive) {
                    mblnRunTestWhenResourcesArrive = false;
                    progress().SetTestProgress(100, QStringLiteral("Getting test resources"), true);
                    RunUploadSpeedTest();
                }
            } else {
                WriteLog(QStringLiteral("Could not get download resources"));
                StopTest();
            }
        } else if (state == Inet::icError) {
            MsgBox(QStringLiteral("An error occurred attempting to get the list of web sites to test your speed "
                                  "against.  It may not be possible to test the speed of your Internet connection."),
                   MsgButtons::OK, MsgIcon::Exclamation);
            StopTest();
        } else {
            WriteLog(QString::number(state));
        }
    });
}

bool frmSpeedTest::ParseTestResources(const QString& reply)
{
    try {
        const QStringList fields = reply.split(QLatin1Char('*'));
        if (fields.size() < 5)
            return false;
        QStringList trimmed;
        for (int i = 0; i < 5; ++i)
            trimmed << EndTrim(fields.at(i));
        const auto lines = [](const QString& field) {
            return field.isEmpty() ? QStringList() : field.split(CRLF);
        };
        const QStringList pages = lines(trimmed.at(0));
        const QStringList sites = lines(trimmed.at(1));
        // An empty list could never run a test and would make every run fetch again.
        if (pages.isEmpty() || sites.isEmpty())
            return false;
        mstrDownloadPages = pages;
        mstrUploadSites = sites;
        mstrUserIdHash = trimmed.at(2);
        gstrLatestVersion = trimmed.at(3);
        return true;
    } catch (...) {
        return false;
    }
}

void frmSpeedTest::SaveTestResources()
{
    RunHandler(QStringLiteral("SaveTestResources"), [this] {
        if (!IsStringArrayInitialised(mstrDownloadPages))
            return;
        QString text = QString::number(mstrDownloadPages.size() - 1) + CRLF;
        for (const QString& page : mstrDownloadPages)
            text += page + CRLF;
        text += QString::number(mstrUploadSites.size() - 1) + CRLF;
        for (const QString& site : mstrUploadSites)
            text += site + CRLF;
        QSaveFile out(TestResourcesPath());
        if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit())
            throw RuntimeError(err::PathFileAccess,
                               QStringLiteral("Cannot write %1: %2").arg(TestResourcesPath(), out.errorString()));
        WriteSetting(TestParameters, QStringLiteral("User Id Hash"), mstrUserIdHash);
    });
}

void frmSpeedTest::LoadTestResources()
{
    RunHandler(QStringLiteral("LoadTestResources"), [this] {
        QFile f(TestResourcesPath());
        if (!f.exists())
            return;
        if (!f.open(QIODevice::ReadOnly))
            throw RuntimeError(err::PermissionDenied, QStringLiteral("Permission denied: %1").arg(f.fileName()));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(CRLF);
        qsizetype next = 0;
        // The file's last CR LF ends the last line; it does not start another.
        const qsizetype lineCount = (lines.size() > 0 && lines.back().isEmpty()) ? lines.size() - 1 : lines.size();
        const auto readList = [&](QStringList& list) {
            if (next >= lineCount)
                return;
            const auto n = ToNumber(lines.at(next++));
            if (!n)
                throw RuntimeError(err::TypeMismatch, QStringLiteral("Type mismatch"));
            const qint64 upper = RoundHalfEven(*n);
            // A count beyond any real list is damage, not a list to make room for.
            if (upper < 0 || upper > 65535)
                throw RuntimeError(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
            QStringList read(upper + 1);
            for (qint64 i = 0; i <= upper && next < lineCount; ++i)
                read[i] = lines.at(next++);
            list = read;
        };
        readList(mstrDownloadPages);
        readList(mstrUploadSites);
        f.close();
        mstrUserIdHash = ReadSetting(TestParameters, QStringLiteral("User Id Hash"), QString());
    });
}

// ---------------------------------------------------------------- choosing targets

bool frmSpeedTest::chooseEntry(const QString& settingKey, const QStringList& list, QStringList& tried,
                               QString& chosen)
{
    const QString last = ReadSetting(TestParameters, settingKey, QString());
    if (!last.isEmpty() && !IsStringArrayInitialised(tried) && IsStringInArray(last, list)) {
        tried = QStringList{last};
        chosen = last;
        return true;
    }
    if (list.isEmpty())
        throw RuntimeError(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    int misses = 0;
    while (misses < MaxMisses) {
        const qint64 index = RoundHalfEven(random().next() * double(list.size() - 1));
        const QString& entry = list.at(index);
        if (IsStringInArray(entry, tried)) {
            ++misses;
            continue;
        }
        tried.append(entry);
        chosen = entry;
        return true;
    }
    return false;
}

bool frmSpeedTest::GetWebSiteToPostTo(QString& site)
{
    bool found = false;
    RunHandler(QStringLiteral("GetWebSiteToPostTo"),
               [&] { found = chooseEntry(LastFastestUploadSite, mstrUploadSites, mstrSitesTried, site); });
    return found;
}

bool frmSpeedTest::GetWebPageToDownload(QString& page)
{
    bool found = false;
    RunHandler(QStringLiteral("GetWebPageToDownload"),
               [&] { found = chooseEntry(LastFastestDownloadPage, mstrDownloadPages, mstrPagesTried, page); });
    return found;
}

// ---------------------------------------------------------------- upload phase

QByteArray frmSpeedTest::UploadRequest(const QString& site, const QString& body)
{
    const QString request = QStringLiteral("POST http://") + site + QStringLiteral("/ HTTP/1.0\r\n") + RequestHeaders +
                            QStringLiteral("Content-Length: ") + QString::number(body.size()) + CRLF + CRLF + body;
    return request.toLatin1();
}

void frmSpeedTest::RunUploadSpeedTest()
{
    RunHandler(QStringLiteral("RunUploadSpeedTest"), [this] {
        m_running = true;
        m_postSucceeded = false;
        m_postReply.clear();
        DeleteLog();
        m_runState->StartTestAnimation();
        Form_Load();
        mstrSitesTried.clear();
        mintUploadAttempts = 0;
        msngFastestUploadSpeed = 0;
        mstrFastestUploadSite.clear();
        if (!IsStringArrayInitialised(mstrDownloadPages) || !QFile::exists(TestResourcesPath())) {
            mblnRunTestWhenResourcesArrive = true;
            GetTestResources();
            return;
        }
        progress().SetOverallProgress(37);
        progress().SetTestProgress(0, QStringLiteral("Upload Speed Test"), true);
        if (m_runState->mainWindowVisible() && !gblnScheduledTest)
            progress().showProgress();
        mblnUploadInProgress = true;
        armTimer(tmrUploadTimeOut, m_timeouts.upload);
        QString site;
        if (!GetWebSiteToPostTo(site)) {
            WriteLog(QStringLiteral("Could not find a web site to post to"));
            StopTest();
            return;
        }
        connectUploadSocket(site);
    });
}

void frmSpeedTest::connectUploadSocket(const QString& site)
{
    const OptionsPort& o = options();
    if (o.useProxy()) {
        m_sckUpload->Connect(o.proxyServer(), o.httpPort());
        WriteLog(QStringLiteral("Connecting to: ") + site + QStringLiteral(" via ") + o.proxyServer() +
                 QLatin1Char(':') + o.httpPort());
    } else {
        QString host, port;
        SplitHostPort(site, host, port);
        m_sckUpload->Connect(host, port);
        WriteLog(QStringLiteral("Connecting to: ") + site);
    }
}

void frmSpeedTest::sckUpload_Connect()
{
    RunHandler(QStringLiteral("sckUpload_Connect"), [this] {
        WriteLog(QStringLiteral("Connected to upload resource"));
        const QString body = QStringLiteral("Post=") + GetChunkOfRandomData(RandomDataLength);
        const QString site = mstrSitesTried.isEmpty() ? QString() : mstrSitesTried.back();
        const QByteArray request = UploadRequest(site, body);
        mlngUploadBytes = request.size();
        WriteLog(QStringLiteral("Start 0,") + tick() + QLatin1Char(',') + site);
        if (m_sckUpload->State() == StateConnected) {
            mlngUploadStartTick = clock().tickCount();
            m_sckUpload->SendData(request);
        } else {
            StopTest();
            WriteLog(QStringLiteral("Connected to upload server but in a bad socket state: ") +
                     QString::number(m_sckUpload->State()));
        }
    });
}

void frmSpeedTest::sckUpload_SendProgress(qint64 sent, qint64 remaining)
{
    WriteLog(QStringLiteral("Send Progress: ") + QString::number(sent) + QLatin1Char(',') + tick() + QLatin1Char(',') +
             QString::number(remaining));
}

void frmSpeedTest::sckUpload_SendComplete()
{
    RunHandler(QStringLiteral("sckUpload_SendComplete"), [this] {
        const qint32 t = clock().tickCount();
        WriteLog(QStringLiteral("Send Complete: ") + QString::number(mlngUploadBytes) + QLatin1Char(',') + tick());
        if (t > mlngUploadStartTick) {
            const float speed = float(double(mlngUploadBytes) * 8.0 / double(qint64(t) - mlngUploadStartTick));
            WriteLog(QStringLiteral("Detemined Speed: ") + SpeedText(speed) + QStringLiteral(" KBits/sec"));
            if (speed > msngFastestUploadSpeed) {
                msngFastestUploadSpeed = speed;
                mstrFastestUploadSite = mstrSitesTried.isEmpty() ? QString() : mstrSitesTried.back();
            }
        }
        m_sckUpload->Close();
        uploadCloseHandling();
    });
}

void frmSpeedTest::sckUpload_DataArrival(qint64)
{
    RunHandler(QStringLiteral("sckUpload_DataArrival"), [this] {
        if (m_sckUpload->State() == StateConnected)
            m_sckUpload->GetData();
    });
}

void frmSpeedTest::sckUpload_Error(int, const QString& description)
{
    RunHandler(QStringLiteral("sckUpload_Error"), [&] {
        const QString site = mstrSitesTried.isEmpty() ? QString() : mstrSitesTried.back();
        WriteLog(QStringLiteral("BAD: ") + site + QStringLiteral(" Err: ") + description);
        m_sckUpload->Close();
        uploadCloseHandling();
    });
}

void frmSpeedTest::sckUpload_Close()
{
    RunHandler(QStringLiteral("sckUpload_Close"), [this] { uploadCloseHandling(); });
}

void frmSpeedTest::tmrUploadTimeOut_Timer()
{
    RunHandler(QStringLiteral("tmrUploadTimeOut_Timer"), [this] {
        WriteLog(QStringLiteral("Upload timeout"));
        m_sckUpload->Close();
        tmrUploadTimeOut.stop();
        uploadCloseHandling();
    });
}

void frmSpeedTest::uploadCloseHandling()
{
    if (!mblnUploadInProgress)
        return;
    mblnUploadInProgress = false;
    tmrUploadTimeOut.stop();
    WriteLog(QStringLiteral("Closed"));
    m_sckUpload->Close();
    ++mintUploadAttempts;
    if (mintUploadAttempts >= UploadAttempts) {
        WriteSetting(TestParameters, LastFastestUploadSite, mstrFastestUploadSite);
        progress().SetTestProgress(100, QStringLiteral("Upload Speed Test"), true);
        WriteLog(QStringLiteral("*** The fastest upload speed was ") + SpeedText(msngFastestUploadSpeed) +
                 QStringLiteral("KBits/Sec by ") + mstrFastestUploadSite + QStringLiteral(" ***"));
        RunDownloadSpeedTest();
        return;
    }
    if (progress().cancelRequested()) {
        WriteLog(QStringLiteral("Cancelled by user"));
        StopTest();
        return;
    }
    progress().SetOverallProgress(int(RoundHalfEven(37.0 + 25.0 * double(mintUploadAttempts) / UploadAttempts)));
    progress().SetTestProgress(int(RoundHalfEven(100.0 * double(mintUploadAttempts) / UploadAttempts)),
                               QStringLiteral("Upload Speed Test"), true);
    QString site;
    if (GetWebSiteToPostTo(site)) {
        mblnUploadInProgress = true;
        armTimer(tmrUploadTimeOut, m_timeouts.upload);
        connectUploadSocket(site);
    } else {
        WriteLog(QStringLiteral("Could not find a web site to post to"));
        StopTest();
    }
}

// ---------------------------------------------------------------- download phase

QByteArray frmSpeedTest::DownloadRequest(const QString& page, const QString& query)
{
    const QString request = QStringLiteral("GET http://") + page + QLatin1Char('?') + query +
                            QStringLiteral(" HTTP/1.0\r\n") + RequestHeaders + CRLF;
    return request.toLatin1();
}

void frmSpeedTest::RunDownloadSpeedTest()
{
    RunHandler(QStringLiteral("RunDownloadSpeedTest"), [this] {
        mstrPagesTried.clear();
        mintDownloadAttempts = 0;
        msngFastestDownloadSpeed = 0;
        mstrFastestDownloadPage.clear();
        progress().SetOverallProgress(62);
        progress().SetTestProgress(0, QStringLiteral("Download Speed Test"), true);
        mblnDownloadInProgress = true;
        armTimer(tmrDownloadTimeOut, m_timeouts.download);
        mblnDownloadStarted = false;
        mlngDownloadBytes = 0;
        QString page;
        if (!GetWebPageToDownload(page)) {
            WriteLog(QStringLiteral("Could not find a web page to download from"));
            StopTest();
            return;
        }
        connectDownloadSocket(page);
    });
}

void frmSpeedTest::connectDownloadSocket(const QString& page)
{
    const OptionsPort& o = options();
    if (o.useProxy()) {
        m_sckDownload->Connect(o.proxyServer(), o.httpPort());
        WriteLog(QStringLiteral("Connecting to: ") + page + QStringLiteral(" via ") + o.proxyServer() +
                 QLatin1Char(':') + o.httpPort());
    } else {
        QString host, port;
        SplitHostPort(GetHostName(page), host, port);
        m_sckDownload->Connect(host, port);
        WriteLog(QStringLiteral("Connecting to: ") + page);
    }
}

void frmSpeedTest::sckDownload_Connect()
{
    RunHandler(QStringLiteral("sckDownload_Connect"), [this] {
        WriteLog(QStringLiteral("Connected to download resource"));
        const QString page = mstrPagesTried.isEmpty() ? QString() : mstrPagesTried.back();
        const QByteArray request = DownloadRequest(page, GetChunkOfRandomData(10));
        if (m_sckDownload->State() == StateConnected) {
            m_sckDownload->SendData(request);
        } else {
            StopTest();
            WriteLog(QStringLiteral("Connected to download server but in a bad socket state: ") +
                     QString::number(m_sckDownload->State()));
        }
    });
}

void frmSpeedTest::sckDownload_DataArrival(qint64 bytes)
{
    RunHandler(QStringLiteral("sckDownload_DataArrival"), [&] {
        WriteLog(QStringLiteral("Data arrival: ") + QString::number(bytes) + QLatin1Char(',') + tick());
        if (mblnDownloadStarted) {
            mlngDownloadBytes += bytes;
            mlngDownloadLastTick = clock().tickCount();
        } else {
            mlngDownloadStartTick = clock().tickCount();
            mblnDownloadStarted = true;
        }
        if (m_sckDownload->State() == StateConnected)
            m_sckDownload->GetData();
    });
}

void frmSpeedTest::sckDownload_Error(int, const QString& description)
{
    RunHandler(QStringLiteral("sckDownload_Error"), [&] {
        const QString page = mstrPagesTried.isEmpty() ? QString() : mstrPagesTried.back();
        WriteLog(QStringLiteral("BAD: ") + page + QStringLiteral(" Err: ") + description);
        m_sckDownload->Close();
        downloadCloseHandling();
    });
}

void frmSpeedTest::sckDownload_Close()
{
    RunHandler(QStringLiteral("sckDownload_Close"), [this] { downloadCloseHandling(); });
}

void frmSpeedTest::tmrDownloadTimeOut_Timer()
{
    RunHandler(QStringLiteral("tmrDownloadTimeOut_Timer"), [this] {
        WriteLog(QStringLiteral("Download timeout"));
        m_sckDownload->Close();
        tmrDownloadTimeOut.stop();
        downloadCloseHandling();
    });
}

void frmSpeedTest::downloadCloseHandling()
{
    if (!mblnDownloadInProgress)
        return;
    mblnDownloadInProgress = false;
    tmrDownloadTimeOut.stop();
    if (mlngDownloadLastTick > mlngDownloadStartTick) {
        const float speed =
            float(double(mlngDownloadBytes) * 8.0 / double(qint64(mlngDownloadLastTick) - mlngDownloadStartTick));
        WriteLog(QStringLiteral("Detemined Speed: ") + SpeedText(speed) + QStringLiteral(" KBits/sec"));
        if (speed > msngFastestDownloadSpeed) {
            msngFastestDownloadSpeed = speed;
            mstrFastestDownloadPage = mstrPagesTried.isEmpty() ? QString() : mstrPagesTried.back();
        }
    }
    WriteLog(QStringLiteral("Closed"));
    m_sckDownload->Close();
    ++mintDownloadAttempts;
    if (mintDownloadAttempts >= DownloadAttempts) {
        WriteSetting(TestParameters, LastFastestDownloadPage, mstrFastestDownloadPage);
        progress().SetTestProgress(100, QStringLiteral("Download Speed Test"), true);
        WriteLog(QStringLiteral("*** The fastest download speed was ") + SpeedText(msngFastestDownloadSpeed) +
                 QStringLiteral("KBits/Sec by ") + mstrFastestDownloadPage + QStringLiteral(" ***"));
        SendResultsToServer();
        return;
    }
    if (progress().cancelRequested()) {
        WriteLog(QStringLiteral("Test cancelled by the user"));
        StopTest();
        return;
    }
    progress().SetOverallProgress(int(RoundHalfEven(62.0 + 25.0 * double(mintDownloadAttempts) / DownloadAttempts)));
    progress().SetTestProgress(int(RoundHalfEven(100.0 * double(mintDownloadAttempts) / DownloadAttempts)),
                               QStringLiteral("Download Speed Test"), true);
    QString page;
    if (GetWebPageToDownload(page)) {
        mblnDownloadInProgress = true;
        armTimer(tmrDownloadTimeOut, m_timeouts.download);
        mblnDownloadStarted = false;
        mlngDownloadBytes = 0;
        connectDownloadSocket(page);
    } else {
        WriteLog(QStringLiteral("Could not find a web page to download from "));
        StopTest();
    }
}

// ---------------------------------------------------------------- posting

QString frmSpeedTest::ResultsQuery() const
{
    QString query = QStringLiteral("PublicUserId=") + brondelId() + QStringLiteral("&LongDownSpeed=") +
                    SpeedText(msngFastestDownloadSpeed) + QStringLiteral("&LongUpSpeed=") +
                    SpeedText(msngFastestUploadSpeed) + QStringLiteral("&Scheduled=") +
                    FromBoolean(gblnScheduledTest) + QStringLiteral("&TestTimeLocal=") +
                    FormatDueTime(clock().now()) + QStringLiteral("&Hash=") + mstrUserIdHash;
    query.replace(QLatin1Char(' '), QStringLiteral("%20"));
    return query;
}

void frmSpeedTest::SendResultsToServer()
{
    RunHandler(QStringLiteral("SendResultsToServer"), [this] {
        progress().SetOverallProgress(87);
        progress().SetTestProgress(50, QStringLiteral("Contacting Velkor server"), true);
        const QString query = ResultsQuery();
        Inet& inet = *m_inetPost;
        ConfigureInet(inet, options(), false);
        inet.RequestTimeout = m_timeouts.request;
        if (inet.AccessType == Inet::icNamedProxy)
            WriteLog(QStringLiteral("Sending the results to the server via proxy:") + inet.Proxy);
        else
            WriteLog(QStringLiteral("Sending the results to the server"));
        if (!askCallHome(CallHome::Upload)) {
            WriteLog(QStringLiteral("Upload warning cancelled"));
            StopTest();
            return;
        }
        inet.Execute(ServiceHost() + QStringLiteral("/velkor/qorvane/api/PostSpeedTestResults.asp") +
                         QLatin1Char('?') + query,
                     QStringLiteral("GET"));
    });
}

void frmSpeedTest::inetPostResults_StateChanged(int state)
{
    RunHandler(QStringLiteral("inetPostResults_StateChanged"), [&] {
        const bool attended = m_runState->mainWindowVisible() && !gblnScheduledTest;
        bool askRetry = false;
        MsgAnswer retry = MsgAnswer::No;
        if (state == Inet::icResponseCompleted) {
            WriteLog(QStringLiteral("Posting results: Completed"));
            progress().SetTestProgress(90, QStringLiteral("Posting results"), true);
            const QString reply = ReadWholeReply(*m_inetPost);
            m_postReply = reply;
            if (reply == QLatin1String("OK")) {
                m_postSucceeded = true;
                WriteLog(QStringLiteral("Posting finished"));
                StopTest();
                if (attended) {
                    if (MsgBox(QStringLiteral("The test has been succesfully completed.\r\n\r\n"
                                              "Would you like to go to the Velkor web site to see your results?"),
                               MsgButtons::YesNo, MsgIcon::Question) == MsgAnswer::Yes)
                        browser().open(ServiceHost() + QStringLiteral("/velkor/Qorvane/Results/EntryPoint.asp?Id=") +
                                       brondelId());
                    m_runState->focusMainWindow();
                }
                if (QString::compare(gstrLatestVersion, AppVersion, Qt::CaseSensitive) > 0) {
                    WriteLog(QStringLiteral("New version number found"));
                    if (MsgBox(QStringLiteral("Version ") + gstrLatestVersion +
                                   QStringLiteral(" of the Brondel has been released.  Would you like to download it?"),
                               MsgButtons::YesNo, MsgIcon::Question) == MsgAnswer::Yes)
                        browser().open(ServiceHost() + QStringLiteral("/velkor/qorvane/test/RunTest.asp"));
                }
                return;
            }
            WriteLog(QStringLiteral("Posting results error: ") + reply);
            if (!attended) {
                StopTest();
                return;
            }
            askRetry = true;
            retry = MsgBox(QStringLiteral("An error occurred while attempting to post the results to the Velkor web "
                                          "server. The web server reports: \r\n\r\n") +
                               reply + QStringLiteral("\r\n\r\nWould you like to retry this operation?"),
                           MsgButtons::YesNo, MsgIcon::Exclamation);
        } else if (state == Inet::icError) {
            WriteLog(QStringLiteral("Posting error: ") + QString::number(state));
            m_postReply = m_inetPost->ResponseInfo();
            if (!attended) {
                StopTest();
                return;
            }
            askRetry = true;
            retry = MsgBox(QStringLiteral("An error occurred attempting to post your speed results to the Velkor web "
                                          "server. The operating system reports: \r\n\r\n") +
                               QString::number(m_inetPost->ResponseCode()) + QStringLiteral(", ") +
                               m_inetPost->ResponseInfo() +
                               QStringLiteral("\r\n\r\nWould you like to retry this operation?"),
                           MsgButtons::YesNo, MsgIcon::Exclamation);
        } else {
            WriteLog(QStringLiteral("Posting results: ") + QString::number(state));
            return;
        }
        if (!askRetry)
            return;
        if (retry == MsgAnswer::Yes) {
            SendResultsToServer();
        } else {
            StopTest();
            m_runState->focusMainWindow();
        }
    });
}

// ---------------------------------------------------------------- end of a run

void frmSpeedTest::StopTest()
{
    RunHandler(QStringLiteral("StopTest"), [this] {
        progress().hideProgress();
        m_runState->EnableButtons();
        m_runState->StopTestAnimation();
        tmrDownloadTimeOut.stop();
        tmrUploadTimeOut.stop();
        progress().resetCancel();
        m_runState->restoreTestButton();
        m_runState->restoreRunMenu();
    });
    m_running = false;
    emit testStopped();
}

} // namespace brondel
