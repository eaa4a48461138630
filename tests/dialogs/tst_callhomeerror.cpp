/*
 * Tests the error report dialog that Services.ReportError shows, which sends a confirmed report as
 * a GET request to a local HttpTestServer. One server, one set of services and one dialog last for
 * the whole case: initTestCase points the service host at the server, gives the services a fixed
 * Id source and registers the dialog as the error report. Each test deletes the log, resets the Id
 * to "42" and sets the runner's action to press OK or Cancel; cleanup puts back an empty runner.
 * The server keeps every request, so each test counts from the total it took before starting.
 */
#include "FunctionModalRunner.h"
#include "HttpTestServer.h"
#include "TestDoubles.h"
#include "core/General.h"
#include "dialogs/frmCallHomeError.h"
#include "platform/Inet.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace brondel;
using namespace brondel::test;

namespace {
// Id source whose answer each test sets through id.
struct FixedId : IdPort {
    QString id;
    QString brondelId() const override { return id; }
};


// Path every report request is expected to target, ahead of its query.
const QByteArray kPath = "/velkor/qorvane/api/LogInternalError.asp";
} // namespace

class TestCallHomeError : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void reportFillsTheDialog();
    void okSendsTheReport_data();
    void okSendsTheReport();
    void cancelSendsNothing();
    void newReportWhileOneIsOnItsWay();
    void errorInsideAnOpenReportIsOnlyLogged();
    void homeDirectoryIsNotSent();

private:
    QString logText() const
    {
        QFile f(m_t->log->path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void ReportError(const QString& name, qint32 number, const QString& description)
    {
        m_t->services.ReportError(name, number, description);
    }

    HttpTestServer m_server;
    std::unique_ptr<TestServices> m_t;
    FixedId m_id;
    FunctionModalRunner m_runner;
    frmCallHomeError* m_dlg = nullptr;
};

void TestCallHomeError::initTestCase()
{
    QVERIFY(m_server.listen());
    qputenv("BRONDEL_SERVICE_HOST", m_server.hostPort().toUtf8());
    m_t = std::make_unique<TestServices>();
    m_t->services.id = &m_id;
    // Later setAction calls on m_runner decide how each report shown by this dialog is answered.
    m_dlg = new frmCallHomeError(m_t->services, m_runner);
    m_t->services.errorReport = m_dlg;
}

void TestCallHomeError::init()
{
    m_t->log->DeleteLog();
    m_id.id = QStringLiteral("42");
}

void TestCallHomeError::cleanup()
{
    m_runner = FunctionModalRunner();
}

void TestCallHomeError::cleanupTestCase()
{
    // The dialog is deleted first, while the services it was built from still exist.
    delete m_dlg;
    m_t.reset();
}

void TestCallHomeError::reportFillsTheDialog()
{
    QString textSeen;
    m_runner.setAction([&](QDialog& d) {
        textSeen = static_cast<frmCallHomeError&>(d).txtError()->toPlainText();
        static_cast<frmCallHomeError&>(d).cmdCancel()->click();
    });

    ReportError(QStringLiteral("Form_Load"), 424, QStringLiteral("Object required"));

    QCOMPARE(m_runner.runs, 1);
    // The text box holds the procedure name, the number and the description on three lines.
    QCOMPARE(
        textSeen.split(QLatin1Char('\n')),
        (QStringList{QStringLiteral("Form_Load"), QStringLiteral("424"), QStringLiteral("Object required")}));
    QCOMPARE(m_dlg->mlngErrorNumber, 424);
    QCOMPARE(m_dlg->mstrErrorDescription, QStringLiteral("Object required"));
    QCOMPARE(m_dlg->mstrProcedureName, QStringLiteral("Form_Load"));
    // Cancel hides the dialog, and its fields keep the report's values.
    QVERIFY(m_dlg->isHidden());
}

void TestCallHomeError::okSendsTheReport_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("descriptionAfter");

    // Desc writes every blank as %20, leading and doubled ones included, and Id is sent even when
    // empty; the query order is Id, Desc, Number.
    QTest::newRow("blank becomes %20")
        << "42" << 424 << "Object required" << QByteArray("?Id=42&Desc=Object%20required&Number=424")
        << "Object%20required";
    QTest::newRow("negative number")
        << "42" << -5 << "Invalid procedure call or argument"
        << QByteArray("?Id=42&Desc=Invalid%20procedure%20call%20or%20argument&Number=-5")
        << "Invalid%20procedure%20call%20or%20argument";
    QTest::newRow("empty Id") << "" << 13 << "Type mismatch"
                              << QByteArray("?Id=&Desc=Type%20mismatch&Number=13") << "Type%20mismatch";
    QTest::newRow("every blank") << "A7" << 6 << " Over  flow"
                                 << QByteArray("?Id=A7&Desc=%20Over%20%20flow&Number=6")
                                 << "%20Over%20%20flow";
}

void TestCallHomeError::okSendsTheReport()
{
    QFETCH(QString, id);
    QFETCH(qint32, number);
    QFETCH(QString, description);
    QFETCH(QByteArray, query);

    m_id.id = id;
    m_runner.setAction([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdOK()->click(); });
    const auto before = m_server.requests().size();

    m_dlg->showError(QStringLiteral("tmrTestSpeed_Timer"), number, description);

    QVERIFY(m_dlg->isHidden());
    // After sending, the dialog's description field holds the encoded text.
    QTEST(m_dlg->mstrErrorDescription, "descriptionAfter");
    QVERIFY(m_server.waitForRequests(before + 1));
    const auto request = m_server.requests().at(before);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, kPath + query);
    // The reply is handled asynchronously, so the test waits up to 10 seconds for the log entry.
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(",Error Post: 12,")), 10000);
}

void TestCallHomeError::cancelSendsNothing()
{
    m_runner.setAction([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdCancel()->click(); });
    const auto before = m_server.requests().size();
    ReportError(QStringLiteral("GetTestResources"), 53, QStringLiteral("File not found"));
    QVERIFY(m_dlg->isHidden());
    QVERIFY(logText().contains(QStringLiteral("Error occurred in GetTestResources: 53, File not found")));

    // The next confirmed report is the first request the server sees.
    m_runner.setAction([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdOK()->click(); });
    ReportError(QStringLiteral("StopTest"), 5, QStringLiteral("Later"));
    QVERIFY(m_server.waitForRequests(before + 1));
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(",Error Post: 12,")), 10000);
    // Exactly one new request: the cancelled report sent none.
    QCOMPARE(m_server.requests().size(), before + 1);
    QVERIFY(m_server.requests().last().target.contains("&Desc=Later&Number=5"));
}

void TestCallHomeError::newReportWhileOneIsOnItsWay()
{
    ScriptedReply slow;
    // The reply to the "slow" Id's report is held back 5000 ms, so the first report is still under
    // way when the second starts.
    slow.delayMs = 5000;
    m_server.setReply(kPath + "?Id=slow", slow);

    m_runner.setAction([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdOK()->click(); });
    const auto before = m_server.requests().size();

    m_id.id = QStringLiteral("slow");
    m_dlg->showError(QStringLiteral("First"), 1, QStringLiteral("first"));
    QVERIFY(m_server.waitForRequests(before + 1));
    // Confirms the first request is still outstanding.
    QVERIFY(m_dlg->inetErrorPost()->StillExecuting());

    m_id.id = QStringLiteral("42");
    m_dlg->showError(QStringLiteral("Second"), 2, QStringLiteral("second"));
    QVERIFY(m_server.waitForRequests(before + 2));
    // The second report goes out with its own values.
    QCOMPARE(m_server.requests().at(before + 1).target, kPath + "?Id=42&Desc=second&Number=2");
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(",Error Post: 12,")), 10000);
    QVERIFY(logText().contains(QStringLiteral("Previous error report abandoned for a new one")));
    // Only one result is logged, and the first report is logged as abandoned.
    QCOMPARE(logText().count(QStringLiteral(",Error Post: 12,")), 1);
}

void TestCallHomeError::errorInsideAnOpenReportIsOnlyLogged()
{
    m_runner.setAction([this](QDialog& d) {
        // A timer fails while the user reads the first report.
        ReportError(QStringLiteral("tmrMonitorUsage_Timer"), 9, QStringLiteral("Subscript out of range"));
        static_cast<frmCallHomeError&>(d).cmdCancel()->click();
    });
    ReportError(QStringLiteral("DisplayDayGraph"), 6, QStringLiteral("Overflow"));

    // The nested error is only logged: the dialog ran once and still holds the first report.
    QCOMPARE(m_runner.runs, 1);
    QCOMPARE(m_dlg->mstrProcedureName, QStringLiteral("DisplayDayGraph"));
    QVERIFY(logText().contains(
        QStringLiteral("Error occurred in tmrMonitorUsage_Timer: 9, Subscript out of range")));
}

// The dialog promises the Id and the error codes only: the user's home directory
// in a description goes as "~"; the log keeps the full text.
void TestCallHomeError::homeDirectoryIsNotSent()
{
    m_runner.setAction([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdOK()->click(); });
    const auto before = m_server.requests().size();
    const QString home = QDir::homePath();
    // Rules out a home of "/", where the replacement could not be told apart from the path's other
    // slashes.
    QVERIFY(home.size() > 1);
    ReportError(QStringLiteral("SaveTestResources"), 75,
                QStringLiteral("Cannot write %1/.local/share/brondel/TestResources.txt").arg(home));
    QVERIFY(m_server.waitForRequests(before + 1));
    // Only the home prefix becomes "~", and the slashes of the path are sent unencoded.
    QCOMPARE(m_server.requests().at(before).target,
             kPath + "?Id=42&Desc=Cannot%20write%20~/.local/share/brondel/TestResources.txt&Number=75");
    QVERIFY(logText().contains(home + QStringLiteral("/.local/share/brondel/TestResources.txt")));
}

QTEST_MAIN(TestCallHomeError)
#include "tst_callhomeerror.moc"
