#include "HttpTestServer.h"
#include "core/General.h"
#include "core/Ports.h"
#include "dialogs/ModalRunner.h"
#include "dialogs/frmCallHomeError.h"
#include "platform/Inet.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace brondel;
using brondel::test::HttpTestServer;
using brondel::test::ScriptedReply;

namespace {
struct FixedId : IdPort {
    QString id;
    QString brondelId() const override { return id; }
};

struct DirectOptions : OptionsPort {
    bool useProxy() const override { return false; }
    QString proxyServer() const override { return {}; }
    QString httpPort() const override { return {}; }
    QString httpsPort() const override { return {}; }
    bool animateSysTray() const override { return true; }
};

QString logText()
{
    QFile f(LogFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const QByteArray kPath = "/velkor/qorvane/api/LogInternalError.asp";
} // namespace

class tst_callhomeerror : public QObject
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

private:
    HttpTestServer m_server;
    FixedId m_id;
    DirectOptions m_options;
    frmCallHomeError* m_dlg = nullptr;
};

void tst_callhomeerror::initTestCase()
{
    QVERIFY(m_server.listen());
    qputenv("BRONDEL_SERVICE_HOST", m_server.hostPort().toUtf8());
    m_dlg = new frmCallHomeError;
    ports().id = &m_id;
    ports().options = &m_options;
    ports().errorReport = m_dlg;
}

void tst_callhomeerror::init()
{
    DeleteLog();
    m_id.id = QStringLiteral("42");
}

void tst_callhomeerror::cleanup()
{
    setModalRunner(nullptr);
}

void tst_callhomeerror::cleanupTestCase()
{
    ports() = Ports();
    delete m_dlg;
}

void tst_callhomeerror::reportFillsTheDialog()
{
    QString textSeen;
    FunctionModalRunner runner([&](QDialog& d) {
        textSeen = static_cast<frmCallHomeError&>(d).txtError->toPlainText();
        static_cast<frmCallHomeError&>(d).cmdCancel->click();
    });
    setModalRunner(&runner);

    ReportError(QStringLiteral("Form_Load"), 424, QStringLiteral("Object required"));

    QCOMPARE(runner.runs, 1);
    QCOMPARE(
        textSeen.split(QLatin1Char('\n')),
        (QStringList{QStringLiteral("Form_Load"), QStringLiteral("424"), QStringLiteral("Object required")}));
    QCOMPARE(m_dlg->mlngErrorNumber, 424);
    QCOMPARE(m_dlg->mstrErrorDescription, QStringLiteral("Object required"));
    QCOMPARE(m_dlg->mstrProcedureName, QStringLiteral("Form_Load"));
    QVERIFY(m_dlg->isHidden());
}

void tst_callhomeerror::okSendsTheReport_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("descriptionAfter");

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

void tst_callhomeerror::okSendsTheReport()
{
    QFETCH(QString, id);
    QFETCH(qint32, number);
    QFETCH(QString, description);
    QFETCH(QByteArray, query);

    m_id.id = id;
    FunctionModalRunner runner([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdOK->click(); });
    setModalRunner(&runner);
    const auto before = m_server.requests().size();

    m_dlg->showError(QStringLiteral("tmrTestSpeed_Timer"), number, description);

    QVERIFY(m_dlg->isHidden());
    QTEST(m_dlg->mstrErrorDescription, "descriptionAfter");
    QVERIFY(m_server.waitForRequests(before + 1));
    const auto request = m_server.requests().at(before);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, kPath + query);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(",Error Post: 12,")), 10000);
}

void tst_callhomeerror::cancelSendsNothing()
{
    FunctionModalRunner runner([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdCancel->click(); });
    setModalRunner(&runner);
    const auto before = m_server.requests().size();
    ReportError(QStringLiteral("GetTestResources"), 53, QStringLiteral("File not found"));
    QVERIFY(m_dlg->isHidden());
    QVERIFY(logText().contains(QStringLiteral("Error occurred in GetTestResources: 53, File not found")));

    // The next confirmed report is the first request the server sees.
    FunctionModalRunner ok([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdOK->click(); });
    setModalRunner(&ok);
    ReportError(QStringLiteral("StopTest"), 5, QStringLiteral("Later"));
    QVERIFY(m_server.waitForRequests(before + 1));
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(",Error Post: 12,")), 10000);
    QCOMPARE(m_server.requests().size(), before + 1);
    QVERIFY(m_server.requests().last().target.contains("&Desc=Later&Number=5"));
}

void tst_callhomeerror::newReportWhileOneIsOnItsWay()
{
    ScriptedReply slow;
    slow.delayMs = 5000;
    m_server.setReply(kPath + "?Id=slow", slow);

    FunctionModalRunner ok([](QDialog& d) { static_cast<frmCallHomeError&>(d).cmdOK->click(); });
    setModalRunner(&ok);
    const auto before = m_server.requests().size();

    m_id.id = QStringLiteral("slow");
    m_dlg->showError(QStringLiteral("First"), 1, QStringLiteral("first"));
    QVERIFY(m_server.waitForRequests(before + 1));
    QVERIFY(m_dlg->inetErrorPost->StillExecuting());

    m_id.id = QStringLiteral("42");
    m_dlg->showError(QStringLiteral("Second"), 2, QStringLiteral("second"));
    QVERIFY(m_server.waitForRequests(before + 2));
    QCOMPARE(m_server.requests().at(before + 1).target, kPath + "?Id=42&Desc=second&Number=2");
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(",Error Post: 12,")), 10000);
    QVERIFY(logText().contains(QStringLiteral("Previous error report abandoned for a new one")));
    QCOMPARE(logText().count(QStringLiteral(",Error Post: 12,")), 1);
}

void tst_callhomeerror::errorInsideAnOpenReportIsOnlyLogged()
{
    FunctionModalRunner runner([](QDialog& d) {
        // A timer fails while the user reads the first report.
        ReportError(QStringLiteral("tmrMonitorUsage_Timer"), 9, QStringLiteral("Subscript out of range"));
        static_cast<frmCallHomeError&>(d).cmdCancel->click();
    });
    setModalRunner(&runner);
    ReportError(QStringLiteral("DisplayDayGraph"), 6, QStringLiteral("Overflow"));

    QCOMPARE(runner.runs, 1);
    QCOMPARE(m_dlg->mstrProcedureName, QStringLiteral("DisplayDayGraph"));
    QVERIFY(logText().contains(
        QStringLiteral("Error occurred in tmrMonitorUsage_Timer: 9, Subscript out of range")));
}

QTEST_MAIN(tst_callhomeerror)
#include "tst_callhomeerror.moc"
