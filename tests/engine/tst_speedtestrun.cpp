/*
 * Runs whole frmSpeedTest upload and download tests against a simulator process on loopback, which
 * records every request it gets and replies as its arguments say. Each case starts the simulator
 * and points the engine at it through BRONDEL_SERVICE_HOST. It then builds an engine whose
 * progress and focus signals are recorded, starts a run and waits for runFinished. A run fetches
 * the resource lists or reads them from a saved file, asks for consent, posts to four sites,
 * downloads eight pages and sends the results. The cases check those requests byte for byte, along
 * with the log lines, stored settings and message boxes. Other cases break one step, such as
 * consent, the service, a time-out, the resource file or a cancel at a chosen progress value, and
 * check how the run ends.
 */
#include "SimProcess.h"
#include "TestDoubles.h"
#include "TinyProxy.h"
#include "core/Formats.h"
#include "engine/RandomData.h"
#include "engine/frmSpeedTest.h"
#include "platform/Inet.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace brondel;
using namespace brondel::test;

namespace {

// Every read of the tick moves it on by one millisecond, so that each timed
// interval is measurable however fast loopback is.
class SteppingClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // Starts at 1000 and rises by one on every read, so the time between two reads is never zero;
    // mutable lets the const override count.
    qint32 tickCount() const override { return ++m_tick; }

private:
    mutable qint32 m_tick = 1000;
};

QString readText(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QList<QByteArray> requestsStarting(const QList<QByteArray>& all, const QByteArray& prefix)
{
    QList<QByteArray> out;
    for (const QByteArray& r : all)
        if (r.startsWith(prefix))
            out << r;
    return out;
}

} // namespace

// Whole test runs against the real velkor-sim on loopback.
class TestSpeedTestRun : public QObject
{
    Q_OBJECT
    SteppingClock m_clock;
    std::unique_ptr<TestServices> m_t;
    std::unique_ptr<RandomPayload> m_payload;
    std::unique_ptr<SimProcess> m_sim;
    bool m_visible = false;   // the main window, as the run asks about it
    int m_focused = 0;        // times the run gave the focus back to the main window
    QList<int> m_overall;     // overall progress, in order
    // The overall progress value at which the progress handler cancels the run; init resets it to
    // -1.
    int m_cancelAtOverall = -1;

    bool startSim(const QStringList& args = {})
    {
        // A fresh simulator for each start; replacing the pointer destroys any earlier one.
        m_sim = std::make_unique<SimProcess>();
        // Plenty of targets, so that the random choice of the next one never runs out
        // (with exactly four sites or eight pages a run may stop by design).
        const QStringList defaults{QStringLiteral("--page-size"), QStringLiteral("100000"), QStringLiteral("--sites"),
                                   QStringLiteral("12"), QStringLiteral("--pages"), QStringLiteral("30"),
                                   // paced, so that every page arrives in several pieces and is measured
                                   QStringLiteral("--rate-kbit"), QStringLiteral("100000")};
        // Case arguments come after the defaults, and the tooFewTargets rows rely on a later
        // --sites or --pages taking effect.
        if (!m_sim->start(defaults + args))
            return false;
        // The engine finds the service through this variable, so it is set before any run starts.
        qputenv("BRONDEL_SERVICE_HOST", m_sim->hostPort().toUtf8());
        return true;
    }

    std::unique_ptr<frmSpeedTest> engine()
    {
        // The engine uploads the payload held by m_payload, which init has already made.
        auto st = std::make_unique<frmSpeedTest>(m_t->services, *m_payload);
        frmSpeedTest* raw = st.get();
        // Every overall progress value is recorded. Reaching m_cancelAtOverall cancels from inside
        // the signal, as a user's Cancel during that step would.
        connect(raw, &frmSpeedTest::overallProgress, this, [this, raw](int p) {
            m_overall << p;
            if (p == m_cancelAtOverall)
                raw->Cancel();
        });
        connect(raw, &frmSpeedTest::mainWindowFocusRequested, this, [this] { ++m_focused; });
        return st;
    }

    // Runs one test to its end; false when it did not end in time.
    bool run(frmSpeedTest& st, bool scheduled = false)
    {
        // The spy exists before the run starts, so a run that finishes inside RunUploadSpeedTest
        // is still counted; hence the count check before waiting up to 60 seconds.
        QSignalSpy finished(&st, &frmSpeedTest::runFinished);
        RunRequest request;
        request.scheduled = scheduled;
        // The run reads the main window's visibility through this callback, so a case chooses
        // attended or unattended behaviour by setting m_visible.
        request.mainWindowVisible = [this] { return m_visible; };
        st.RunUploadSpeedTest(request);
        return finished.count() > 0 || finished.wait(60000);
    }

    frmSpeedTest::Timeouts shortTimeouts()
    {
        // Short upload and download limits make the hold-open and blocked-site cases end quickly.
        frmSpeedTest::Timeouts t;
        t.upload = 400;
        t.download = 400;
        t.request = 3000;
        return t;
    }

    QString log() const { return readText(m_t->log->path()); }

private slots:
    void init()
    {
        // A resource file left by an earlier case would let the run skip the fetch, so it is
        // removed.
        QFile::remove(frmSpeedTest::TestResourcesPath());
        QFile::remove(paths::configDir() + QStringLiteral("/settings.ini"));
        m_t = std::make_unique<TestServices>();
        m_t->services.clock = &m_clock;
        // The id 42 shows up in the resource request and as PublicUserId in the results.
        m_t->settings->set(settings::BrondelId, QStringLiteral("42"));
        m_payload = std::make_unique<RandomPayload>(m_t->services, RandomDataPath());
        // Every upload sends this payload, so it must exist before any run.
        QVERIFY(m_payload->CreateRandomData());
        m_visible = false;
        m_focused = 0;
        m_overall.clear();
        m_cancelAtOverall = -1;
    }
    void cleanup()
    {
        // Torn down in reverse order of creation: the simulator, then the payload that uses the
        // services, then the services.
        m_sim.reset();
        m_payload.reset();
        m_t.reset();
    }

    void successfulRun()
    {
        QVERIFY(startSim());
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QVERIFY2(st.lastOutcome().completed(), qPrintable(log()));
        const frmSpeedTest::State state = st.state();
        QCOMPARE(st.lastOutcome().serviceAnswer, QStringLiteral("OK"));
        // Consent is asked for the download phase first, then for the upload phase.
        QCOMPARE(m_t->consent.asked, (QList<CallHome>{CallHome::Download, CallHome::Upload}));

        // QTRY_COMPARE waits because the simulator may record a request after the run has already
        // seen the reply.
        QTRY_COMPARE(requestsStarting(m_sim->requests(), "GET /velkor/qorvane/api/PostSpeedTestResults.asp?").size(), 1);
        QTRY_COMPARE(requestsStarting(m_sim->requests(), "POST ").size(), 4);
        const QList<QByteArray> all = m_sim->requests();
        QCOMPARE(requestsStarting(all, "GET /velkor/qorvane/api/GetSpeedTestResources.asp?Id=42 HTTP/1.1\r\n").size(), 1);

        // four uploads, byte-exact: the absolute URL, the fixed headers and the whole payload
        const QList<QByteArray> posts = requestsStarting(all, "POST ");
        QCOMPARE(posts.size(), 4);
        QStringList sitesPosted;
        for (const QByteArray& post : posts) {
            const QString site = QString::fromLatin1(post.mid(12, post.indexOf("/ HTTP/1.0") - 12));
            sitesPosted << site;
            QCOMPARE(post, frmSpeedTest::UploadRequest(site, QStringLiteral("Post=") + m_payload->gstrRandomData()));
            // 30000 payload letters plus "Post=" make 30005 bytes, and the fixed request text adds
            // 350, hence 30355 plus the site.
            QCOMPARE(post.size(), 30355 + site.size());
        }
        // The four sites posted to are exactly the sites the run says it tried.
        QCOMPARE(QSet<QString>(sitesPosted.begin(), sitesPosted.end()),
                 QSet<QString>(state.mstrSitesTried.begin(), state.mstrSitesTried.end()));

        // eight downloads of eight different pages, each with ten random letters as query
        const QList<QByteArray> gets = requestsStarting(all, "GET http://");
        QCOMPARE(gets.size(), 8);
        static const QRegularExpression line(QStringLiteral("^GET http://(\\S+)\\?([A-Z]{10}) HTTP/1\\.0\r\n"));
        QStringList pages;
        for (const QByteArray& get : gets) {
            const auto m = line.match(QString::fromLatin1(get));
            QVERIFY2(m.hasMatch(), get.left(80).constData());
            pages << m.captured(1);
            QCOMPARE(get, frmSpeedTest::DownloadRequest(m.captured(1), m.captured(2)));
            // 336 fixed bytes, which include the ten-letter query, plus the page.
            QCOMPARE(get.size(), 336 + m.captured(1).size());
        }
        QCOMPARE(QSet<QString>(pages.begin(), pages.end()), QSet<QString>(state.mstrPagesTried.begin(), state.mstrPagesTried.end()));
        QCOMPARE(state.mstrPagesTried.size(), 8);

        // the results: both speeds, not scheduled, the hash the service issued
        const QList<QByteArray> results = requestsStarting(all, "GET /velkor/qorvane/api/PostSpeedTestResults.asp?");
        QCOMPARE(results.size(), 1);
        // Both speeds go through SpeedText, the same form the engine writes.
        const QString expectedStart = QStringLiteral("GET /velkor/qorvane/api/PostSpeedTestResults.asp?PublicUserId=42"
                                                     "&LongDownSpeed=%1&LongUpSpeed=%2&Scheduled=False&TestTimeLocal=")
                                          .arg(SpeedText(state.msngFastestDownloadSpeed), SpeedText(state.msngFastestUploadSpeed));
        QVERIFY2(results[0].startsWith(expectedStart.toLatin1()), results[0].constData());
        QVERIFY(results[0].contains("&Hash=abc123 HTTP/1.1\r\n"));
        QVERIFY(state.msngFastestUploadSpeed > 0 && state.msngFastestDownloadSpeed > 0);

        // files and settings
        const QStringList file = readText(frmSpeedTest::TestResourcesPath()).split(QStringLiteral("\r\n"));
        // The resource file's first line holds the page count minus one, and the pages follow.
        QCOMPARE(file.value(0), QString::number(state.mstrDownloadPages.size() - 1));
        QCOMPARE(file.mid(1, state.mstrDownloadPages.size()), state.mstrDownloadPages);
        QCOMPARE(m_t->settings->get(settings::UserIdHash),
                 QStringLiteral("abc123"));
        QCOMPARE(m_t->settings->get(settings::LastFastestUploadSite),
                 state.mstrFastestUploadSite);
        QCOMPARE(m_t->settings->get(settings::LastFastestDownloadPage),
                 state.mstrFastestDownloadPage);
        QVERIFY(!state.mstrFastestUploadSite.isEmpty() && !state.mstrFastestDownloadPage.isEmpty());

        const QString text = log();
        for (const char* expected :
             {",Connecting to: ", ",Connected to upload resource,", ",Start 0,", ",Send Complete: ",
              ",Detemined Speed: ", ",Connected to download resource,", ",Data arrival: ",
              ",*** The fastest upload speed was ", ",*** The fastest download speed was ",
              ",Sending the results to the server,", ",Posting results: Completed,", ",Posting finished,"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
        // One Closed line per connection: four uploads and eight downloads.
        QCOMPARE(text.count(QStringLiteral(",Closed,")), 12);
        // From the first upload on, progress runs 37, 43, 50 and 56 for the four uploads, then
        // eight steps from 62 to 84 for the downloads, then 87 for posting.
        QCOMPARE(m_overall.mid(m_overall.indexOf(37)),
                 (QList<int>{37, 43, 50, 56, 62, 65, 68, 71, 74, 78, 81, 84, 87}));
        QVERIFY(m_t->boxes.shown.isEmpty());  // unattended: no results question
    }

    void rememberedFastestSiteAndPage()
    {
        QVERIFY(startSim());
        auto firstHolder = engine();
        frmSpeedTest& first = *firstHolder;
        QVERIFY(run(first));
        QVERIFY(first.lastOutcome().completed());
        // After the reset, the checks below see only the second run's requests.
        m_sim->reset();
        auto secondHolder = engine();
        frmSpeedTest& second = *secondHolder;
        QVERIFY(run(second));
        // The second run tries the first run's fastest site and page first.
        QCOMPARE(second.state().mstrSitesTried.value(0), first.state().mstrFastestUploadSite);
        QCOMPARE(second.state().mstrPagesTried.value(0), first.state().mstrFastestDownloadPage);
        // resources came from the file this time
        QVERIFY(requestsStarting(m_sim->requests(), "GET /velkor/qorvane/api/GetSpeedTestResources").isEmpty());
    }

    void attendedSuccessOffersResultsAndVersion()
    {
        QVERIFY(startSim({QStringLiteral("--version"), QStringLiteral("3.1")}));
        m_visible = true;
        // Answers are queued in the order the questions come: the results page, then the new
        // version the simulator announces.
        m_t->boxes.nextAnswer(MsgAnswer::No);   // results page
        m_t->boxes.nextAnswer(MsgAnswer::No);   // new version
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QCOMPARE(m_t->boxes.shown.size(), 2);
        QCOMPARE(m_t->boxes.shown[0].text, QStringLiteral("The test has been succesfully completed.\r\n\r\n"
                                                       "Would you like to go to the Velkor web site to see your results?"));
        QCOMPARE(m_t->boxes.shown[1].text,
                 QStringLiteral("Version 3.1 of the Brondel has been released.  Would you like to download it?"));
        // The run gives the focus back to the main window once.
        QCOMPARE(m_focused, 1);
    }

    void postingRefused_data()
    {
        QTest::addColumn<bool>("attended");
        QTest::newRow("attended") << true;
        QTest::newRow("unattended") << false;
    }
    void postingRefused()
    {
        QFETCH(bool, attended);
        // The simulator refuses the results with the reply Nope.
        QVERIFY(startSim({QStringLiteral("--post-reply"), QStringLiteral("Nope")}));
        m_visible = attended;
        // The queued No declines the retry in the attended row; the unattended row asks nothing.
        m_t->boxes.nextAnswer(MsgAnswer::No);
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QVERIFY(!st.lastOutcome().completed());
        QVERIFY(log().contains(QStringLiteral(",Posting results error: Nope,")));
        if (attended) {
            QCOMPARE(m_t->boxes.shown.size(), 1);
            QCOMPARE(m_t->boxes.shown[0].text,
                     QStringLiteral("An error occurred while attempting to post the results to the Velkor web server. "
                                    "The web server reports: \r\n\r\nNope\r\n\r\nWould you like to retry this operation?"));
            QCOMPARE(m_t->boxes.shown[0].icon, MsgIcon::Exclamation);
        } else {
            QVERIFY(m_t->boxes.shown.isEmpty());
        }
    }

    void postingRetried()
    {
        QVERIFY(startSim({QStringLiteral("--post-reply"), QStringLiteral("Busy")}));
        m_visible = true;
        // While the retry question is open the service recovers; the user answers Yes.
        struct RecoveringService : MessageBoxes
        {
            // Any other question, such as the results-page offer, gets No. The retry question
            // first switches the simulator to accept and then gets Yes.
            SimProcess* sim;
            int asked = 0;
            MsgAnswer show(const QString& text, const QString&, MsgButtons, MsgIcon) override
            {
                if (!text.contains(QStringLiteral("retry")))
                    return MsgAnswer::No;
                ++asked;
                sim->configure("post-reply=OK");
                return MsgAnswer::Yes;
            }
        } boxes;
        boxes.sim = m_sim.get();
        m_t->services.messageBoxes = &boxes;
        auto holder = engine();
        frmSpeedTest& st = *holder;
        const bool ended = run(st);
        // The usual boxes are put back before any check, because boxes is destroyed when the case
        // returns and a failed check returns at once.
        m_t->services.messageBoxes = &m_t->boxes;
        QVERIFY(ended);
        QCOMPARE(boxes.asked, 1);
        QVERIFY(st.lastOutcome().completed());
        // Two results requests: the refused one and the retried one.
        QTRY_COMPARE(requestsStarting(m_sim->requests(), "GET /velkor/qorvane/api/PostSpeedTestResults.asp?").size(), 2);
    }

    void resourceTransferError()
    {
        QVERIFY(startSim());
        const QString host = m_sim->hostPort();
        // Destroying the simulator frees the port, so the resource fetch cannot connect.
        m_sim.reset();  // nothing listens there now
        qputenv("BRONDEL_SERVICE_HOST", host.toUtf8());
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QCOMPARE(m_t->boxes.shown.size(), 1);
        QCOMPARE(m_t->boxes.shown[0].text,
                 QStringLiteral("An error occurred attempting to get the list of web sites to test your speed against.  "
                                "It may not be possible to test the speed of your Internet connection."));
        // A failed fetch writes no resource file.
        QVERIFY(!QFile::exists(frmSpeedTest::TestResourcesPath()));
        QVERIFY(log().contains(QStringLiteral(",11,")) == false);  // 11 is not logged as a number
    }

    void consentRefused_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("requests");
        // A refused download consent stops the run before any request. A refused upload consent
        // after a granted download leaves 13 requests at the simulator.
        QTest::newRow("download") << false << QStringLiteral(",Download warning cancelled,") << 0;
        QTest::newRow("upload") << true << QStringLiteral(",Upload warning cancelled,") << 13;
    }
    void consentRefused()
    {
        QFETCH(bool, download);
        QFETCH(QString, logged);
        QFETCH(int, requests);
        QVERIFY(startSim());
        m_t->consent.download = download;
        m_t->consent.upload = false;
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QVERIFY(!st.lastOutcome().completed());
        QVERIFY(log().contains(logged));
        QTRY_COMPARE(m_sim->requests().size(), requests);
    }

    void cancel_data()
    {
        QTest::addColumn<int>("cancelAt");   // overall progress at which the user cancels
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("posts");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<bool>("posted");
        // A cancel at 12, while resources are fetched, sends nothing. The later rows give how many
        // posts and downloads went out before the cancel took hold, and a cancel at the last
        // download still posts the results.
        QTest::newRow("while fetching resources") << 12 << QString() << 0 << 0 << false;
        QTest::newRow("during upload 1") << 37 << QStringLiteral(",Cancelled by user,") << 1 << 0 << false;
        QTest::newRow("during upload 4") << 56 << QStringLiteral(",Test cancelled by the user,") << 4 << 1 << false;
        QTest::newRow("during download 3") << 68 << QStringLiteral(",Test cancelled by the user,") << 4 << 3 << false;
        QTest::newRow("during download 8") << 84 << QStringLiteral(",Posting finished,") << 4 << 8 << true;
    }
    void cancel()
    {
        QFETCH(int, cancelAt);
        QFETCH(QString, logged);
        QFETCH(int, posts);
        QFETCH(int, downloads);
        QFETCH(bool, posted);
        QVERIFY(startSim());
        m_cancelAtOverall = cancelAt;
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        // Waits so that any request sent after the run ended would show in the counts below.
        QTest::qWait(200);  // nothing more may happen after the run ended
        QTRY_COMPARE(requestsStarting(m_sim->requests(), "POST ").size(), posts);
        QTRY_COMPARE(requestsStarting(m_sim->requests(), "GET http://").size(), downloads);
        QCOMPARE(st.lastOutcome().completed(), posted);
        // After a cancel the engine is no longer running and is back to idle.
        QVERIFY(!st.isRunning());
        QVERIFY(!st.state().mblnCancel);  // StopTest cleared the request
        QCOMPARE(st.runState(), RunState::Idle);
        if (!logged.isEmpty())
            QVERIFY2(log().contains(logged), qPrintable(log()));
    }

    void downloadTimesOut()
    {
        // --hold-open keeps each page connection open after its data, so every download ends by
        // its time-out.
        QVERIFY(startSim({QStringLiteral("--hold-open")}));
        auto holder = engine();
        frmSpeedTest& st = *holder;
        // Short limits keep the eight time-outs brief.
        st.setTimeouts(shortTimeouts());
        QVERIFY(run(st));
        const QString text = log();
        // One Download timeout per page, eight in all.
        QCOMPARE(text.count(QStringLiteral(",Download timeout,")), 8);
        QVERIFY(st.lastOutcome().completed());  // what arrived is still measured and posted
        QVERIFY(st.state().msngFastestDownloadSpeed > 0);
    }

    void uploadTimesOut()
    {
        // Sites whose accept queue is full: the kernel drops the connection attempt,
        // so an attempt never connects and only its time-out ends it.
        std::vector<int> fds;
        QStringList sites;
        for (int i = 0; i < 12; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            // A listening socket that never accepts; once the queue is filled below, further
            // attempts get no answer.
            QCOMPARE(::listen(fd, 0), 0);
            QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
            fds.push_back(fd);
            for (int fill = 0; fill < 2; ++fill) {  // fill the queue; extra attempts are dropped
                // Non-blocking, so the connect returns at once instead of waiting for an answer.
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                fds.push_back(c);
            }
            // The kernel chose the port, and getsockname read it back for the site text.
            sites << QStringLiteral("127.0.0.1:%1").arg(ntohs(addr.sin_port));
        }
        // Closes every socket on any return, including one from a failed check.
        const auto closeAll = qScopeGuard([&] {
            for (int fd : fds)
                ::close(fd);
        });
        QVERIFY(startSim());
        const QString listed = QString::fromLatin1(
            SimProcess::bodyOf(m_sim->get("/velkor/qorvane/api/GetSpeedTestResources.asp?Id=42")));
        auto holder = engine();
        frmSpeedTest& st = *holder;
        st.setTimeouts(shortTimeouts());
        // Keeps the simulator's page list, the part before the first '*', and puts the twelve
        // blocked sites in place of its upload sites; the remaining text is used as written.
        QVERIFY(st.ParseTestResources(listed.section(QLatin1Char('*'), 0, 0) + QLatin1Char('*') +
                                      sites.join(QStringLiteral("\r\n")) + QStringLiteral("*h*3.0*")));
        // Saving makes the run read these lists from the file instead of fetching the simulator's.
        st.SaveTestResources();
        QVERIFY(run(st));
        const QString text = log();
        // Four upload attempts, each ended by its time-out, and none of them connected.
        QCOMPARE(text.count(QStringLiteral(",Upload timeout,")), 4);
        QCOMPARE(text.count(QStringLiteral(",Connected to upload resource,")), 0);
        QCOMPARE(st.state().msngFastestUploadSpeed, 0.0f);
        // With no upload measured, no fastest upload site is stored.
        QCOMPARE(m_t->settings->get(settings::LastFastestUploadSite),
                 QString());
        QVERIFY(text.contains(QStringLiteral(",*** The fastest upload speed was 0KBits/Sec by  ***,")));
        QVERIFY(st.lastOutcome().completed());  // the download phase and the posting still run
        QVERIFY(requestsStarting(m_sim->requests(), "GET /velkor/qorvane/api/PostSpeedTestResults.asp?")
                    .value(0)
                    .contains("&LongUpSpeed=0&"));
    }

    void tooFewTargets_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("posts");
        QTest::addColumn<int>("downloads");
        // Two sites give two posts, after which the run finds no new site and stops without
        // downloading. Four pages give four posts and four downloads before the page search fails.
        QTest::newRow("two sites") << QStringList{QStringLiteral("--sites"), QStringLiteral("2")}
                                   << QStringLiteral(",Could not find a web site to post to,") << 2 << 0;
        QTest::newRow("four pages") << QStringList{QStringLiteral("--pages"), QStringLiteral("4")}
                                    << QStringLiteral(",Could not find a web page to download from ,") << 4 << 4;
    }
    void tooFewTargets()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, logged);
        QFETCH(int, posts);
        QFETCH(int, downloads);
        QVERIFY(startSim(args));
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QVERIFY(log().contains(logged));
        QTRY_COMPARE(requestsStarting(m_sim->requests(), "POST ").size(), posts);
        QTRY_COMPARE(requestsStarting(m_sim->requests(), "GET http://").size(), downloads);
        // A run that runs out of targets does not complete.
        QVERIFY(!st.lastOutcome().completed());
    }

    void damagedResourcesFetchedAgain()
    {
        QVERIFY(startSim());
        {
            QFile f(frmSpeedTest::TestResourcesPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A file that does not parse as resources.
            f.write("garbage\r\n");
        }
        auto holder = engine();
        frmSpeedTest& st = *holder;
        // Loading the damaged file first, as a start would, does not stop the run from fetching
        // fresh lists.
        st.LoadTestResources();
        QVERIFY(run(st));
        QVERIFY(st.lastOutcome().completed());
        QCOMPARE(requestsStarting(m_sim->requests(), "GET /velkor/qorvane/api/GetSpeedTestResources").size(), 1);
        // The fresh file starts with 29: the 30 pages of --pages 30, minus one.
        QVERIFY(readText(frmSpeedTest::TestResourcesPath()).startsWith(QStringLiteral("29\r\n")));
    }

    void weeklyRenewalFetchesAgain()
    {
        QVERIFY(startSim());
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        // A GetTestResources time one day in the past makes the timer handler delete the saved
        // file, so the next run fetches again.
        m_t->settings->set(settings::GetTestResources, QDateTime::currentDateTime().addDays(-1));
        st.tmrGetTestResources_Timer();
        QVERIFY(!QFile::exists(frmSpeedTest::TestResourcesPath()));
        m_sim->reset();
        QVERIFY(run(st));
        QVERIFY(st.lastOutcome().completed());
        QCOMPARE(requestsStarting(m_sim->requests(), "GET /velkor/qorvane/api/GetSpeedTestResources").size(), 1);
    }

    // The saved resources cannot be written: the run goes on with the lists it
    // fetched, once, instead of fetching again and again.
    void resourcesThatCannotBeSavedAreFetchedOnce()
    {
        QVERIFY(startSim());
        // a link into a directory that does not exist: no file, and none can be made
        QVERIFY(QFile::link(QStringLiteral("/nonexistent-brondel-dir/TestResources.txt"),
                            frmSpeedTest::TestResourcesPath()));
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        // The link is removed right after the run so that it does not reach later cases.
        QFile::remove(frmSpeedTest::TestResourcesPath());
        QVERIFY2(st.lastOutcome().completed(), qPrintable(log()));
        QCOMPARE(requestsStarting(m_sim->requests(), "GET /velkor/qorvane/api/GetSpeedTestResources").size(), 1);
        // The failed save is reported once, and the run still completes with the lists it fetched.
        QCOMPARE(m_t->errors.calls.size(), 1);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("SaveTestResources"));
    }

    // An error inside a run is reported, and the run ends all the same.
    void errorInsideARunEndsIt()
    {
        QVERIFY(startSim());
        // A trailing blank in the host makes the resource fetch fail inside the run.
        qputenv("BRONDEL_SERVICE_HOST", (m_sim->hostPort() + QStringLiteral(" ")).toUtf8());
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QCOMPARE(st.runState(), RunState::Idle);
        // The run ends idle with a Failed outcome, and the error is reported once under
        // GetTestResources.
        QCOMPARE(st.lastOutcome().kind, RunOutcome::Kind::Failed);
        QCOMPARE(m_t->errors.calls.size(), 1);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("GetTestResources"));
    }

    // A saved file whose upload list was cut short is fetched afresh, like a missing one.
    void cutShortResourcesFetchedAgain()
    {
        QVERIFY(startSim());
        const QString listed = QString::fromLatin1(
            SimProcess::bodyOf(m_sim->get("/velkor/qorvane/api/GetSpeedTestResources.asp?Id=42")));
        // The page section of the listing, one page per CRLF-separated line.
        const QStringList pages = listed.section(QLatin1Char('*'), 0, 0).trimmed().split(QStringLiteral("\r\n"));
        {
            QFile f(frmSpeedTest::TestResourcesPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write((QString::number(pages.size() - 1) + QStringLiteral("\r\n") + pages.join(QStringLiteral("\r\n")) +
                     QStringLiteral("\r\n5\r\n") + m_sim->uploadSites().value(0) + QStringLiteral("\r\n"))
                        .toLatin1());
        }
        m_sim->reset();
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QVERIFY2(st.lastOutcome().completed(), qPrintable(log()));
        QCOMPARE(requestsStarting(m_sim->requests(), "GET /velkor/qorvane/api/GetSpeedTestResources").size(), 1);
        // The cut-short list is handled by fetching again and is not reported as an error.
        QVERIFY(m_t->errors.calls.isEmpty());
    }

    // A huge refusal is shown and logged cut to a readable length.
    void hugeRefusalIsCut()
    {
        // The simulator refuses with a 15000000-character reply.
        QVERIFY(startSim({QStringLiteral("--post-reply"), QStringLiteral("Nope"), QStringLiteral("--post-reply-size"),
                          QStringLiteral("15000000")}));
        m_visible = true;
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QCOMPARE(st.lastOutcome().kind, RunOutcome::Kind::Refused);
        QCOMPARE(m_t->boxes.shown.size(), 1);
        // The shown text is cut below 3000 characters and says that more characters followed; the
        // log stays under 1000000 bytes.
        QVERIFY(m_t->boxes.shown[0].text.size() < 3000);
        QVERIFY(m_t->boxes.shown[0].text.contains(QStringLiteral("more characters")));
        QVERIFY(QFileInfo(m_t->log->path()).size() < 1000000);
    }

    void wholeRunThroughProxy()
    {
        brondel::test::TinyProxy proxy;
        // Skipped when the proxy cannot be started.
        if (!proxy.start())
            QSKIP("tinyproxy is not installed");
        QVERIFY(startSim());
        FixedOptions& options = m_t->options;
        options.proxy = true;
        options.server = QStringLiteral("127.0.0.1");
        options.port = QString::number(proxy.port());
        auto holder = engine();
        frmSpeedTest& st = *holder;
        QVERIFY(run(st));
        QVERIFY2(st.lastOutcome().completed(), qPrintable(log() + QString::fromUtf8(proxy.output())));
        // everything reached the service and the test targets through the proxy
        QTRY_COMPARE(requestsStarting(m_sim->requests(), "POST ").size(), 4);
        const QList<QByteArray> all = m_sim->requests();
        QCOMPARE(requestsStarting(all, "GET /velkor/qorvane/api/GetSpeedTestResources.asp?Id=42 ").size(), 1);
        QCOMPARE(requestsStarting(all, "GET /velkor/qorvane/api/PostSpeedTestResults.asp?").size(), 1);
        const QString text = log();
        // The log names the proxy both for the test connections and for posting the results.
        QVERIFY(text.contains(QStringLiteral(" via 127.0.0.1:") + options.port + QLatin1Char(',')));
        QVERIFY(text.contains(QStringLiteral(",Sending the results to the server via proxy:HTTP=127.0.0.1:") + options.port));
    }
};

QTEST_GUILESS_MAIN(TestSpeedTestRun)
#include "tst_speedtestrun.moc"
