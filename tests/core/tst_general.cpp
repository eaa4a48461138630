#include "core/Formats.h"
#include "core/General.h"
#include "core/Ports.h"
#include "core/Variant.h"
#include "platform/Browser.h"
#include "platform/Clock.h"

#include <QFile>
#include <QTest>

using namespace brondel;

namespace {
QString readLog()
{
    QFile f(LogFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

struct RecordingReporter : ErrorReportPort
{
    struct Call
    {
        QString name;
        qint32 number;
        QString description;
    };
    QList<Call> calls;
    void showError(const QString& n, qint32 num, const QString& d) override { calls.append({n, num, d}); }
};
} // namespace

class TestGeneral : public QObject
{
    Q_OBJECT
    ManualClock m_clock;

private slots:
    void init()
    {
        setClock(&m_clock);
        DeleteLog();
    }
    void cleanup()
    {
        setClock(nullptr);
        ports().errorReport = nullptr;
    }

    void endTrim_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("all four at both ends") << QStringLiteral("\r\n\tabc \r\n") << QStringLiteral("abc");
        QTest::newRow("only blanks") << QStringLiteral("    ") << QString();
        QTest::newRow("inner kept") << QStringLiteral("a b") << QStringLiteral("a b");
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
                                   << QStringLiteral("http://www.velkor.com/velkor/Qorvane/Help.asp?Id=4 2");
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
        m_clock.tickValue = wrapTick(std::uint64_t(25) * 24 * 3600 * 1000);  // 25 days up: wrapped
        QVERIFY(m_clock.tickValue < 0);
        WriteLog(QStringLiteral("Connected to a,b"));
        m_clock.tickValue = 1234;
        WriteLog(QString());
        const QString log = readLog();
        const QStringList lines = log.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[2].isEmpty());
        const QString stamp = FormatLogDateTime(m_clock.nowValue);
        QCOMPARE(lines[0], stamp + QStringLiteral(",Connected to a,b,") + QStringLiteral("-2134967296"));
        QCOMPARE(lines[1], stamp + QStringLiteral(",,1234"));
    }

    void deleteLog()
    {
        WriteLog(QStringLiteral("old run"));
        DeleteLog();
        DeleteLog();  // silent when missing
        QVERIFY(!QFile::exists(LogFilePath()));
        WriteLog(QStringLiteral("new run"));
        QVERIFY(readLog().contains(QStringLiteral(",new run,")));
        QVERIFY(!readLog().contains(QStringLiteral("old run")));
    }

    void reportErrorLogsAndShows()
    {
        RecordingReporter reporter;
        ports().errorReport = &reporter;
        ReportError(QStringLiteral("LoadTestResources"), 53, QStringLiteral("File not found"));
        QVERIFY(readLog().contains(QStringLiteral(",Error occurred in LoadTestResources: 53, File not found,")));
        QCOMPARE(reporter.calls.size(), 1);
        QCOMPARE(reporter.calls[0].name, QStringLiteral("LoadTestResources"));
        QCOMPARE(reporter.calls[0].number, 53);
    }

    void runHandlerReportsUnderName()
    {
        RecordingReporter reporter;
        ports().errorReport = &reporter;
        bool after = false;
        const bool ok = RunHandler(QStringLiteral("tmrTestSpeed_Timer"), [&] {
            throw RuntimeError(-5, QStringLiteral("Negative"));
            after = true;
        });
        QVERIFY(!ok);
        QVERIFY(!after);
        QCOMPARE(reporter.calls.size(), 1);
        QCOMPARE(reporter.calls[0].name, QStringLiteral("tmrTestSpeed_Timer"));
        QCOMPARE(reporter.calls[0].number, -5);
        QVERIFY(readLog().contains(QStringLiteral("Error occurred in tmrTestSpeed_Timer: -5, Negative")));
        QVERIFY(RunHandler(QStringLiteral("x"), [] {}));
        QCOMPARE(reporter.calls.size(), 1);
    }

    void hostsFromSettingsAndEnvironment()
    {
        ResetSettingsStore();
        qunsetenv("BRONDEL_SERVICE_HOST");
        WriteSetting(QStringLiteral("Hosts"), QStringLiteral("Service"), QStringLiteral("svc.example:8080"));
        QCOMPARE(ServiceHost(), QStringLiteral("svc.example:8080"));
        qputenv("BRONDEL_SERVICE_HOST", "127.0.0.1:9");
        QCOMPARE(ServiceHost(), QStringLiteral("127.0.0.1:9"));
        qunsetenv("BRONDEL_SERVICE_HOST");
    }
};

QTEST_GUILESS_MAIN(TestGeneral)
#include "tst_general.moc"
