/*
 * Tests how frmSpeedTest handles its test resources. Each slot builds a new engine over shared
 * TestServices, a scripted random source and a RandomPayload, then calls one entry point. The
 * entry points are the reply parser, save and load, the weekly renewal timer, site choice, the
 * request builders and SplitHostPort. Each slot then checks the engine state, the file at
 * TestResourcesPath, the settings, the log and the recorded error calls. init removes the saved
 * file and settings.ini first, so no test sees data another one stored. Slots ending in _data hold
 * the rows that the slot of the same name fetches with QFETCH.
 */
#include "ScriptedRandom.h"
#include "TestDoubles.h"
#include "core/Formats.h"
#include "engine/RandomData.h"
#include "engine/frmSpeedTest.h"

#include <QFile>
#include <QTest>

using namespace brondel;
using namespace brondel::test;

namespace {
// Returns an empty array when the file cannot be opened, so a log that was never written reads as
// empty text.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// On failure QVERIFY fails the test and returns only from this helper. Truncate makes shorter
// content replace the whole file.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

// The test resources of the speed test: parsing the reply, the file, the weekly
// renewal and the choice of sites and pages.
class TestTestResources : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_t;
    // Values handed to the engine's random picks. init empties the list and each test scripts its
    // own.
    ScriptedRandom m_random;
    // Built in init from the services. cleanup resets it first, while the services it was built
    // from still exist.
    std::unique_ptr<RandomPayload> m_payload;

    // Each call gives a new engine over the same services and payload, so a second engine sees
    // only what the first stored in files and settings.
    std::unique_ptr<frmSpeedTest> engine()
    {
        return std::make_unique<frmSpeedTest>(m_t->services, *m_payload);
    }
    QString readLog() const { return QString::fromUtf8(readFile(m_t->log->path())); }

private slots:
    // The scripted random source is installed before RandomPayload is built, so the payload is
    // built over services that already use it.
    void init()
    {
        QFile::remove(frmSpeedTest::TestResourcesPath());
        QFile::remove(paths::configDir() + QStringLiteral("/settings.ini"));
        m_t = std::make_unique<TestServices>();
        m_t->log->DeleteLog();
        m_random.values.clear();
        m_t->services.random = &m_random;
        m_payload = std::make_unique<RandomPayload>(m_t->services, RandomDataPath());
    }
    void cleanup()
    {
        m_payload.reset();
        m_t.reset();
    }

    // A reply holds pages, sites, hash and version separated by '*', with CRLF between entries.
    // Rejected rows expect empty lists, no hash and version 3.0, so nothing from a rejected reply
    // is kept.
    void parse_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("version");
        QTest::newRow("five fields")
            << QStringLiteral("a.example/p1\r\nb.example/p2*s.example*H4sh*3.1*") << true
            << QStringList{QStringLiteral("a.example/p1"), QStringLiteral("b.example/p2")}
            << QStringList{QStringLiteral("s.example")} << QStringLiteral("H4sh") << QStringLiteral("3.1");
        // A leading empty line is dropped, entries are trimmed, and everything after the fifth '*'
        // is ignored.
        QTest::newRow("trailing line ends and blanks trimmed")
            << QStringLiteral("\r\n a/1\r\nb/2\r\n \t*s1\r\ns2\r\n*h \r\n* 3.0 *x*ignored*more") << true
            << QStringList{QStringLiteral("a/1"), QStringLiteral("b/2")}
            << QStringList{QStringLiteral("s1"), QStringLiteral("s2")} << QStringLiteral("h") << QStringLiteral("3.0");
        // Only the ends of a list are trimmed, so an empty line between two pages stays as an
        // empty entry.
        QTest::newRow("empty line inside a list stays")
            << QStringLiteral("a/1\r\n\r\nb/2*s*h*3.0*") << true
            << QStringList{QStringLiteral("a/1"), QString(), QStringLiteral("b/2")} << QStringList{QStringLiteral("s")}
            << QStringLiteral("h") << QStringLiteral("3.0");
        // "a/1*s*h*3.1" has only three '*', so the trailing separator is required.
        QTest::newRow("four fields rejected") << QStringLiteral("a/1*s*h*3.1") << false << QStringList() << QStringList()
                                              << QString() << QStringLiteral("3.0");
        QTest::newRow("empty page list rejected") << QStringLiteral(" \r\n*s*h*3.1*") << false << QStringList()
                                                  << QStringList() << QString() << QStringLiteral("3.0");
        QTest::newRow("empty site list rejected") << QStringLiteral("a/1**h*3.1*") << false << QStringList()
                                                  << QStringList() << QString() << QStringLiteral("3.0");
        // a name that would write its own lines into a request to a test site is dropped
        QTest::newRow("lone LF, blank and control dropped")
            << QStringLiteral("a/1\r\nb/2\nHost: evil\r\nc/3 x\r\nd/\x01\r\ne/5*s1\r\ns 2*h*3.0*") << true
            << QStringList{QStringLiteral("a/1"), QStringLiteral("e/5")} << QStringList{QStringLiteral("s1")}
            << QStringLiteral("h") << QStringLiteral("3.0");
        // Once its only entry is dropped the page list is empty, and the reply is rejected like an
        // empty list.
        QTest::newRow("only bad entries rejected") << QStringLiteral("a b*s*h*3.1*") << false << QStringList()
                                                   << QStringList() << QString() << QStringLiteral("3.0");
    }
    void parse()
    {
        QFETCH(QString, reply);
        QFETCH(bool, taken);
        QFETCH(QStringList, pages);
        QFETCH(QStringList, sites);
        QFETCH(QString, hash);
        QFETCH(QString, version);
        auto st = engine();
        QCOMPARE(st->ParseTestResources(reply), taken);
        const frmSpeedTest::State s = st->state();
        QCOMPARE(s.mstrDownloadPages, pages);
        QCOMPARE(s.mstrUploadSites, sites);
        QCOMPARE(s.mstrUserIdHash, hash);
        QCOMPARE(s.gstrLatestVersion, version);
    }

    // The parser takes no list the saved file could not hold.
    void listSizes_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<bool>("taken");
        // A count of 65536 pages is accepted and 65537 is rejected.
        QTest::newRow("200") << 200 << true;
        QTest::newRow("65536") << 65536 << true;
        QTest::newRow("65537") << 65537 << false;
    }
    void listSizes()
    {
        QFETCH(int, pages);
        QFETCH(bool, taken);
        QString list;
        // Every entry is distinct ("h0/p", "h1/p", ...) and ends with CRLF before the '*'.
        for (int i = 0; i < pages; ++i)
            list += QStringLiteral("h%1/p\r\n").arg(i);
        auto st = engine();
        QCOMPARE(st->ParseTestResources(list + QStringLiteral("*s*h*3.0*")), taken);
        if (!taken)
            return;
        // The save and reload check that a file holding the largest accepted list loads back in
        // full without an error.
        st->SaveTestResources();
        auto fresh = engine();
        fresh->LoadTestResources();
        QCOMPARE(fresh->state().mstrDownloadPages.size(), pages);
        QVERIFY(m_t->errors.calls.isEmpty());
    }

    // Pages and sites are stored as sizes, as the expected file shows.
    void saveAndLoad()
    {
        auto st = engine();
        QVERIFY(st->ParseTestResources(QStringLiteral("a.example/1\r\nb.example:8080/2*s1\r\ns2*HASH*3.0*")));
        st->SaveTestResources();
        // Each list is preceded by its upper index, not its length, so two pages give "1". The
        // hash is stored in the settings, not in this file.
        QCOMPARE(readFile(frmSpeedTest::TestResourcesPath()),
                 QByteArray("1\r\na.example/1\r\nb.example:8080/2\r\n1\r\ns1\r\ns2\r\n"));
        QCOMPARE(m_t->settings->get(settings::UserIdHash), QStringLiteral("HASH"));
        auto fresh = engine();
        fresh->LoadTestResources();
        QCOMPARE(fresh->state().mstrDownloadPages, st->state().mstrDownloadPages);
        QCOMPARE(fresh->state().mstrUploadSites, st->state().mstrUploadSites);
        QCOMPARE(fresh->state().mstrUserIdHash, QStringLiteral("HASH"));
    }

    // Lists saved without their hash would go with every later result, which the service
    // could not match: when the hash cannot be stored, the lists are not kept either.
    void hashThatCannotBeStoredTakesTheListsWithIt()
    {
        auto st = engine();
        QVERIFY(st->ParseTestResources(QStringLiteral("a.example/1*s1*HASH*3.0*")));
        const QString settingsPath = paths::configDir() + QStringLiteral("/settings.ini");
        // Making a directory at the settings path means the hash cannot be written.
        QVERIFY(QDir().mkpath(settingsPath)); // a directory in its place: nothing can be stored
        const auto restore = qScopeGuard([&] { QDir().rmdir(settingsPath); });
        st->SaveTestResources();
        // No lists file is written when the hash fails, and the failure is reported once under
        // SaveTestResources.
        QVERIFY(!QFile::exists(frmSpeedTest::TestResourcesPath()));
        QCOMPARE(m_t->errors.calls.size(), 1);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("SaveTestResources"));
        QCOMPARE(st->state().mstrUserIdHash, QStringLiteral("HASH")); // this run still has it
    }

    // With nothing parsed the page list is empty, so neither the file nor the hash is written.
    void saveWithoutPagesDoesNothing()
    {
        auto st = engine();
        st->SaveTestResources();
        QVERIFY(!QFile::exists(frmSpeedTest::TestResourcesPath()));
        QVERIFY(!m_t->settings->stored(QStringLiteral("Test Parameters"), QStringLiteral("User Id Hash")));
    }

    void loadShortFile()
    {
        // says 5 but holds three pages: six entries, three empty; the upload list is left alone
        auto st = engine();
        QVERIFY(st->ParseTestResources(QStringLiteral("x/1*old*h*3.0*")));
        // The count is trimmed before it is read: " 5 " is upper index 5, so six entries are
        // expected.
        writeFile(frmSpeedTest::TestResourcesPath(), " 5 \r\np1\r\np2\r\np3\r\n");
        st->LoadTestResources();
        QCOMPARE(st->state().mstrDownloadPages, (QStringList{QStringLiteral("p1"), QStringLiteral("p2"),
                                                             QStringLiteral("p3"), QString(), QString(), QString()}));
        QCOMPARE(st->state().mstrUploadSites, QStringList{QStringLiteral("old")});
    }

    void loadDamagedFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("count not a number") << QByteArray("x\r\np1\r\n") << QStringList();
        // Pages read before the bad second count are kept, so a damaged file can leave part of its
        // lists loaded.
        QTest::newRow("second count not a number") << QByteArray("0\r\np1\r\nzz\r\ns\r\n") << QStringList{QStringLiteral("p1")};
        // An implausible count is refused before any page is read, so no pages are kept.
        QTest::newRow("absurd count") << QByteArray("999999999\r\np1\r\n") << QStringList();
        QTest::newRow("negative count") << QByteArray("-1\r\n") << QStringList();
    }
    void loadDamagedFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, pages);
        writeFile(frmSpeedTest::TestResourcesPath(), content);
        auto st = engine();
        st->LoadTestResources();  // reported under its name, never a crash
        QCOMPARE(st->state().mstrDownloadPages, pages);
        // A damaged file produces one log line with this prefix and exactly one recorded error
        // call.
        QVERIFY(readLog().contains(QStringLiteral("Error occurred in LoadTestResources: ")));
        QCOMPARE(m_t->errors.calls.size(), 1);
    }

    // A file that is no text file at all is read only as far as a valid one could go.
    void loadEndlessFile()
    {
        {
            QFile huge(frmSpeedTest::TestResourcesPath());
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // A 4 GiB file of zero bytes has no line ends. The loader is expected to stop with one
            // error and no pages instead of reading it all.
            QVERIFY(huge.resize(qint64(4) * 1024 * 1024 * 1024)); // sparse: no disk space taken
        }
        auto st = engine();
        st->LoadTestResources();
        QCOMPARE(m_t->errors.calls.size(), 1);
        QVERIFY(st->state().mstrDownloadPages.isEmpty());
        // Removed here so the large file does not stay on disk.
        QFile::remove(frmSpeedTest::TestResourcesPath());
    }

    void weeklyRenewal_data()
    {
        // The stored text is the due time for renewing the resources, kept under
        // settings::GetTestResources.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("rescheduled");
        QTest::addColumn<bool>("fileDeleted");
        const QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(9, 47, 1));
        QTest::newRow("not set") << QString() << true << false;
        QTest::newRow("not a date") << QStringLiteral("soon") << true << false;
        // A due time one second past is renewed: it moves to now plus seven days and the file is
        // deleted so the resources are fetched again.
        QTest::newRow("passed") << FormatDueTime(now.addSecs(-1)) << true << true;
        QTest::newRow("within the week") << FormatDueTime(now.addDays(3)) << false << false;
        // Seven days less a minute is still within the week, so nothing changes.
        QTest::newRow("seven days ahead") << FormatDueTime(now.addDays(7).addSecs(-60)) << false << false;
        // Eight days ahead is later than a renewal could have set. It is reset to now plus seven
        // days, but the file is kept.
        QTest::newRow("clock set back") << FormatDueTime(now.addDays(8)) << true << false;
    }
    void weeklyRenewal()
    {
        QFETCH(QString, stored);
        QFETCH(bool, rescheduled);
        QFETCH(bool, fileDeleted);
        m_t->clock.nowValue = QDateTime(QDate(2026, 12, 14), QTime(9, 47, 1));
        // One page and one site, so whether the file is deleted can be seen.
        writeFile(frmSpeedTest::TestResourcesPath(), "0\r\np\r\n0\r\ns\r\n");
        // A null string means the setting is left unset, as in the "not set" row.
        if (!stored.isNull())
            m_t->settings->setText(settings::GetTestResources, stored);
        engine()->tmrGetTestResources_Timer();
        const QString after = m_t->settings->text(settings::GetTestResources);
        // The due time counts as rescheduled exactly when its stored text changed.
        QCOMPARE(after != stored, rescheduled);
        if (rescheduled)
            QCOMPARE(after, FormatDueTime(m_t->clock.nowValue.addDays(7)));
        QCOMPARE(!QFile::exists(frmSpeedTest::TestResourcesPath()), fileDeleted);
    }

    void choosingSites()
    {
        auto st = engine();
        QVERIFY(st->ParseTestResources(QStringLiteral("p*s0\r\ns1\r\ns2\r\ns3*h*3.0*")));
        m_t->settings->set(settings::LastFastestUploadSite, QStringLiteral("s2"));
        QString site;
        QVERIFY(st->GetWebSiteToPostTo(site));  // the remembered site first
        QCOMPARE(site, QStringLiteral("s2"));
        // index = random x upper index, halves to even: 0.5 x 3 = 1.5 -> 2 (used), 0.1 x 3 -> 0
        m_random.values = {0.5, 0.1};
        QVERIFY(st->GetWebSiteToPostTo(site));
        QCOMPARE(site, QStringLiteral("s0"));
        // Every site handed out is recorded in order, the remembered one included.
        QCOMPARE(st->state().mstrSitesTried, (QStringList{QStringLiteral("s2"), QStringLiteral("s0")}));
        // ten picks of used sites give up
        m_random.values = {0.0};
        QVERIFY(!st->GetWebSiteToPostTo(site));
    }

    // A remembered site missing from the current list is passed over. With two sites the upper
    // index is 1, and 0.9 × 1 = 0.9 rounds to 1, giving s1.
    void rememberedSiteNoLongerListed()
    {
        auto st = engine();
        QVERIFY(st->ParseTestResources(QStringLiteral("p*s0\r\ns1*h*3.0*")));
        m_t->settings->set(settings::LastFastestUploadSite, QStringLiteral("gone"));
        m_random.values = {0.9};
        QString site;
        QVERIFY(st->GetWebSiteToPostTo(site));
        QCOMPARE(site, QStringLiteral("s1"));
    }

    void requests()
    {
        const QString body = QStringLiteral("Post=") + QString(30000, QLatin1Char('A'));
        // The body is 30005 characters and the host 10. The other 350 bytes are the request line
        // and headers, including the five-digit Content-Length.
        QCOMPARE(frmSpeedTest::UploadRequest(QStringLiteral("abcdefghij"), body).size(), 30365);
        const QByteArray up = frmSpeedTest::UploadRequest(QStringLiteral("site.example"), QStringLiteral("Post=XY"));
        QCOMPARE(up, QByteArray("POST http://site.example/ HTTP/1.0\r\n"
                                "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
                                "application/vnd.ms-powerpoint, application/msword, */*\r\n"
                                "Accept -Language: en -au\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n"
                                "Content-Length: 7\r\n\r\nPost=XY"));
        const QString page = QStringLiteral("host.example/test/page.htm");
        const QByteArray down = frmSpeedTest::DownloadRequest(page, QStringLiteral("ABCDEFGHIJ"));
        // The fixed part is 336 bytes with a ten-character query, so the size grows by one byte
        // per character of the page.
        QCOMPARE(down.size(), 336 + page.size());
        QVERIFY(down.startsWith("GET http://host.example/test/page.htm?ABCDEFGHIJ HTTP/1.0\r\nAccept: "));
        QVERIFY(down.endsWith(".NET CLR 1.0.3705)\r\n\r\n"));
    }

    void resultsQuery()
    {
        // Spaces become %20, other characters stay as given, the flag prints as True, and the time
        // prints as "dd MMM yyyy hh:mm:ss".
        const QString q = frmSpeedTest::ResultsQuery(QStringLiteral("my id&x"), 1500.5f, 0, true,
                                                     QDateTime(QDate(2003, 1, 5), QTime(14, 3, 9)),
                                                     QStringLiteral("h a"));
        QCOMPARE(q, QStringLiteral("PublicUserId=my%20id&x&LongDownSpeed=1500.5&LongUpSpeed=0&Scheduled=True&"
                                   "TestTimeLocal=05%20Jan%202003%2014:03:09&Hash=h%20a"));
    }

    void hostPort_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        // The port defaults to "80". An address is split only when what follows its colon is a
        // number, so "a:b" stays whole.
        QTest::newRow("bare") << QStringLiteral("site.example") << QStringLiteral("site.example") << QStringLiteral("80");
        QTest::newRow("port") << QStringLiteral("127.0.0.1:8080") << QStringLiteral("127.0.0.1") << QStringLiteral("8080");
        QTest::newRow("not a port") << QStringLiteral("a:b") << QStringLiteral("a:b") << QStringLiteral("80");
        QTest::newRow("empty") << QString() << QString() << QStringLiteral("80");
    }
    void hostPort()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QString h, p;
        SplitHostPort(address, h, p);
        QCOMPARE(h, host);
        QCOMPARE(p, port);
    }
};

// Runs the tests with no GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTestResources)
#include "tst_testresources.moc"
