/*
 * Exercises the shared helpers and the activity log through fresh test services for each test:
 * text trimming, list lookups, host and browser-address building, log line layout, and error
 * reporting through Services. init builds new TestServices and deletes the log, so readLog sees
 * only the current test's entries, and cleanup drops the services again. The log checks read the
 * file back and split or search it, so they depend on WriteLog's line layout: stamp, message and
 * tick joined by commas and ended by CRLF.
 */
#include "TestDoubles.h"
#include "core/Formats.h"
#include "core/General.h"
#include "core/Services.h"
#include "core/Variant.h"
#include "platform/Browser.h"
#include "platform/Clock.h"

#include <QFile>
#include <QTest>
#include <stdexcept>
#include <sys/stat.h>

using namespace brondel;
using namespace brondel::test;

class TestGeneral : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_t;

    // Returns an empty string when the log cannot be opened, so a missing file makes the contains
    // and compare checks fail instead of stopping the test.
    QString readLog() const
    {
        QFile f(m_t->log->path());
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }

private slots:
    void init()
    {
        m_t = std::make_unique<TestServices>();
        m_t->log->DeleteLog();
    }
    void cleanup() { m_t.reset(); }

    void endTrim_data()
    {
        // Rows pin which characters EndTrim strips: only space, CR, LF and tab at either end, so a
        // blank-only string becomes empty and inner blanks stay.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("all four at both ends") << QStringLiteral("\r\n\tabc \r\n") << QStringLiteral("abc");
        QTest::newRow("only blanks") << QStringLiteral("    ") << QString();
        QTest::newRow("inner kept") << QStringLiteral("a b") << QStringLiteral("a b");
        // Form feed, no-break space and vertical tab are not stripped and end the trim where they
        // stand, so " \vx" gives "\vx".
        QTest::newRow("form feed stops") << QStringLiteral("\fabc\f") << QStringLiteral("\fabc\f");
        QTest::newRow("nbsp stops") << QStringLiteral("\u00a0abc ") << QStringLiteral("\u00a0abc");
        QTest::newRow("vertical tab stops") << QStringLiteral(" \vx") << QStringLiteral("\vx");
        QTest::newRow("reply line") << QStringLiteral("host.example/page.htm\r") << QStringLiteral("host.example/page.htm");
    }
    void endTrim()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(EndTrim(input), expected);
    }

    void arrays()
    {
        const QStringList sites{QStringLiteral("a.example"), QStringLiteral("B.example")};
        QVERIFY(IsStringInArray(QStringLiteral("a.example"), sites));
        QVERIFY(!IsStringInArray(QStringLiteral("b.example"), sites));  // exact, case-sensitive
        QVERIFY(!IsStringInArray(QStringLiteral("a.example"), QStringList()));
        // A list counts as initialised as soon as it has an element, even a single empty string;
        // only the empty list does not.
        QVERIFY(!IsStringArrayInitialised(QStringList()));
        QVERIFY(IsStringArrayInitialised(QStringList{QString()}));
        QVERIFY(IsStringInArray(QString(), QStringList{QString()}));
        QVERIFY(!IsVariantArrayInitialised(QList<Variant>()));
        QVERIFY(IsVariantArrayInitialised(QList<Variant>{Variant()}));
        // no 16-bit bound on the index
        QStringList big;
        for (int i = 0; i < 40000; ++i)
            big << QString::number(i);
        QVERIFY(IsStringInArray(QStringLiteral("39999"), big));
    }

    void hostName_data()
    {
        // GetHostName keeps the text before the first slash, port included, or the whole text when
        // there is no slash; a page that starts with a slash gives an empty host.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("host");
        QTest::newRow("page") << QStringLiteral("host.example/test/page.htm") << QStringLiteral("host.example");
        QTest::newRow("host only") << QStringLiteral("host.example") << QStringLiteral("host.example");
        QTest::newRow("leading slash") << QStringLiteral("/page.htm") << QString();
        QTest::newRow("with port") << QStringLiteral("127.0.0.1:8080/files/1mb.bin") << QStringLiteral("127.0.0.1:8080");
    }
    void hostName()
    {
        QFETCH(QString, page);
        QFETCH(QString, host);
        QCOMPARE(GetHostName(page), host);
    }

    void browserAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("url");
        QTest::newRow("no scheme") << QStringLiteral("www.velkor.com/velkor/Qorvane/Help.asp?Id=4 2")
                                   << QStringLiteral("http://www.velkor.com/velkor/Qorvane/Help.asp?Id=4%202");
        // The Id reaches the page whole: '#' would start a fragment, a stray '%' is not an escape.
        QTest::newRow("odd Id") << QStringLiteral("a.example/Profile.asp?Id=d\u00e9mo #1&%41 %zz \"x\"")
                                << QStringLiteral("http://a.example/Profile.asp?Id=d%C3%A9mo%20%231&%41%20%25zz%20\"x\"");
        QTest::newRow("with port") << QStringLiteral("127.0.0.1:8080/x") << QStringLiteral("http://127.0.0.1:8080/x");
        QTest::newRow("http kept") << QStringLiteral("http://a.example/") << QStringLiteral("http://a.example/");
        QTest::newRow("https kept") << QStringLiteral("https://a.example/") << QStringLiteral("https://a.example/");
    }
    void browserAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, url);
        QCOMPARE(addressToUrlText(address), url);
    }

    void logLine()
    {
        ManualClock& clock = m_t->clock;
        // 25 days is 2,160,000,000 ms, past the signed 32-bit limit of 2,147,483,647, so the tick
        // shows up as that count minus 2^32, which is the -2134967296 expected on the first line.
        clock.tickValue = wrapTick(std::uint64_t(25) * 24 * 3600 * 1000);  // 25 days up: wrapped
        QVERIFY(clock.tickValue < 0);
        m_t->services.WriteLog(QStringLiteral("Connected to a,b"));
        clock.tickValue = 1234;
        // An empty message still gives a full line, with an empty field between the stamp and the
        // tick.
        m_t->services.WriteLog(QString());
        // a message that holds line breaks stays one entry
        m_t->services.WriteLog(QStringLiteral("Posting results error: OK\r\n2026,forged line"));
        const QString log = readLog();
        // Three entries, each ended by CRLF, split into four parts with the last one empty; a raw
        // line break inside the third message would add a part.
        const QStringList lines = log.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[3].isEmpty());
        const QString stamp = FormatLogDateTime(clock.nowValue);
        // The message's own comma is not quoted, so the tick is the text after the last comma.
        QCOMPARE(lines[0], stamp + QStringLiteral(",Connected to a,b,") + QStringLiteral("-2134967296"));
        QCOMPARE(lines[1], stamp + QStringLiteral(",,1234"));
        // The CR and LF inside the message are written as the two-character texts backslash-r and
        // backslash-n, which keeps the entry on one line.
        QCOMPARE(lines[2], stamp + QStringLiteral(",Posting results error: OK\\r\\n2026,forged line,1234"));
    }

    // A line cut short by a full disk gets its end before the next entry; a pipe in the
    // log's place is neither waited on nor replaced.
    void logAfterACutLineOrInPlaceOfAPipe()
    {
        const ActivityLog& log = *m_t->log;
        log.DeleteLog();
        {
            QFile f(log.path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Leaves a line with no CRLF at its end, as a cut-short write would.
            f.write("01/01/2026 10:00:00,cut sho");
        }
        log.WriteLog(QStringLiteral("next"));
        // The cut line is closed with CRLF before the new entry's stamp; if it is not, the log
        // text is shown as the failure message.
        QVERIFY2(readLog().startsWith(QStringLiteral("01/01/2026 10:00:00,cut sho\r\n") +
                                      FormatLogDateTime(m_t->clock.nowValue) + QStringLiteral(",next,")),
                 qPrintable(readLog()));

        log.DeleteLog();
        // mkfifo puts a named pipe at the log path; a blocking open for writing would wait for a
        // reader and stall the test.
        QVERIFY(::mkfifo(QFile::encodeName(log.path()).constData(), 0600) == 0);
        log.WriteLog(QStringLiteral("into a pipe"));
        struct stat st {
        };
        // The path is still a FIFO afterwards, so WriteLog neither deleted it nor put a regular
        // file in its place.
        QVERIFY(::stat(QFile::encodeName(log.path()).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        log.DeleteLog();
    }

    void deleteLog()
    {
        const ActivityLog& log = *m_t->log;
        // An entry from a previous run must be gone after DeleteLog, and the next write starts a
        // new file.
        log.WriteLog(QStringLiteral("old run"));
        log.DeleteLog();
        log.DeleteLog();  // silent when missing
        QVERIFY(!QFile::exists(log.path()));
        log.WriteLog(QStringLiteral("new run"));
        QVERIFY(readLog().contains(QStringLiteral(",new run,")));
        QVERIFY(!readLog().contains(QStringLiteral("old run")));
    }

    void reportErrorLogsAndShows()
    {
        // ReportError logs "Error occurred in <name>: <number>, <description>" and passes the name
        // and number once to the error-display double.
        m_t->services.ReportError(QStringLiteral("LoadTestResources"), 53, QStringLiteral("File not found"));
        QVERIFY(readLog().contains(QStringLiteral(",Error occurred in LoadTestResources: 53, File not found,")));
        QCOMPARE(m_t->errors.calls.size(), 1);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("LoadTestResources"));
        QCOMPARE(m_t->errors.calls[0].number, 53);
    }

    void runHandlerReportsUnderName()
    {
        // after stays false only if the throw ends the handler; run catches the RuntimeError,
        // returns false and reports it under the handler name it was given.
        bool after = false;
        const bool ok = m_t->services.run(QStringLiteral("tmrTestSpeed_Timer"), [&] {
            throw RuntimeError(-5, QStringLiteral("Negative"));
            after = true;
        });
        QVERIFY(!ok);
        QVERIFY(!after);
        QCOMPARE(m_t->errors.calls.size(), 1);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("tmrTestSpeed_Timer"));
        QCOMPARE(m_t->errors.calls[0].number, -5);
        QVERIFY(readLog().contains(QStringLiteral("Error occurred in tmrTestSpeed_Timer: -5, Negative")));
        // A handler that returns normally yields true and reports nothing, so the call count stays
        // at one.
        QVERIFY(m_t->services.run(QStringLiteral("x"), [] {}));
        QCOMPARE(m_t->errors.calls.size(), 1);
    }

    // A part that was not given a service fails at once, naming what is missing,
    // instead of answering No or skipping a step without a sign.
    void missingServicesAreNamed()
    {
        // Works on a copy, so the shared services keep their browser and consent pointers.
        Services services = m_t->services;
        QVERIFY(services.missing().isEmpty());
        services.browser = nullptr;
        services.consent = nullptr;
        // missing names each null service in a fixed order; check throws std::logic_error whose
        // text joins the same names with a comma and a blank.
        QCOMPARE(services.missing(), (QStringList{QStringLiteral("browser"), QStringLiteral("call-home consent")}));
        try {
            services.check();
            QFAIL("check() accepted missing services");
        } catch (const std::logic_error& e) {
            QVERIFY(QString::fromLatin1(e.what()).contains(QStringLiteral("browser, call-home consent")));
        }
    }
};

QTEST_GUILESS_MAIN(TestGeneral)
#include "tst_general.moc"
