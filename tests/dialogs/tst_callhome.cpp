/*
 * Tests the call-home warning dialog and DialogConsent, which uses it to ask whether a download or
 * upload may go ahead. Most tests replace the modal run with a FunctionModalRunner, whose action
 * clicks buttons or the check box and which counts its runs; realModalLoop uses the exec-based
 * runner and a key press instead. The "don't warn" choice lives in one settings entry per kind and
 * is read raw through stored. Before each test, init creates fresh services and a fresh runner and
 * resets both entries to 0.
 */
#include "FunctionModalRunner.h"
#include "TestDoubles.h"
#include "core/CallHomeTexts.h"
#include "core/General.h"
#include "dialogs/frmCallHome.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace brondel;
using namespace brondel::test;

// Lets CallHome serve as a QTest data column type and in QFETCH.
Q_DECLARE_METATYPE(brondel::CallHome)

namespace {
// The runners hand over a QDialog; the static_cast relies on every dialog they run here being a
// frmCallHome.
frmCallHome& asCallHome(QDialog& d)
{
    return static_cast<frmCallHome&>(d);
}
} // namespace

class TestCallHome : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void texts_data();
    void texts();
    void asksUntilTicked_data();
    void asksUntilTicked();
    void tickThenCancelStopsAsking_data();
    void tickThenCancelStopsAsking();
    void tickAndUntickKeepsAsking_data();
    void tickAndUntickKeepsAsking();
    void realModalLoop_data();
    void realModalLoop();

private:
    void bothKinds();
    // Raw stored text of the dontWarn setting for that kind, "0" or "1" in these tests.
    QString stored(CallHome which) const { return m_t->settings->text(callHomeTexts(which).dontWarn); }
    std::unique_ptr<TestServices> m_t;
    FunctionModalRunner m_runner;
};

void TestCallHome::initTestCase()
{
    // Removes any settings file already present, so stored choices start from nothing.
    QFile::remove(paths::configDir() + QStringLiteral("/settings.ini"));
}

void TestCallHome::init()
{
    m_t = std::make_unique<TestServices>();
    m_runner = FunctionModalRunner();
    // Every case starts with both dialogs asking.
    m_t->settings->set(settings::CallHomeDownload, 0);
    m_t->settings->set(settings::CallHomeUpload, 0);
}

void TestCallHome::cleanup()
{
    m_t.reset();
}

// Shared rows for the tests that run once for each kind of call home.
void TestCallHome::bothKinds()
{
    QTest::addColumn<CallHome>("which");
    QTest::newRow("download") << CallHome::Download;
    QTest::newRow("upload") << CallHome::Upload;
}

void TestCallHome::texts_data()
{
    QTest::addColumn<CallHome>("which");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label1");
    QTest::addColumn<QString>("label3");
    QTest::addColumn<QString>("label2");
    QTest::newRow("download")
        << CallHome::Download << "Call Home Download"
        << "The Brondel is about to connect to the Velkor web site to collect the precompiled list of "
           "fastest web "
           "sites in your country. "
        << "Other than your Brondel Id, no information will be sent to the Velkor web site."
        << "This will happen automatically once a week.";
    QTest::newRow("upload") << CallHome::Upload << "Call Home Upload"
                            << "The Brondel is about to send your speed test results to the Velkor web site "
                               "where you will be able to "
                               "view them. "
                            << "Other than your Brondel Id and your speed results, no information will be "
                               "sent to the Velkor web site."
                            << "This will happen automatically every time you run a test";
}

void TestCallHome::texts()
{
    QFETCH(CallHome, which);
    QFETCH(QString, key);
    frmCallHome dlg(which, m_t->services);
    QCOMPARE(callHomeTexts(which).dontWarn.keyName(), key);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Call home warning"));
    // QTEST compares the value with the data column named in the string.
    QTEST(dlg.Label1()->text(), "label1");
    QTEST(dlg.Label3()->text(), "label3");
    QTEST(dlg.Label2()->text(), "label2");
    QCOMPARE(dlg.chkDontWarnAboutCallHome()->text(), QStringLiteral("&Don't warn me about this again."));
    QCOMPARE(dlg.cmdOK()->text(), QStringLiteral("OK"));
    QCOMPARE(dlg.cmdCancel()->text(), QStringLiteral("Cancel"));
}

void TestCallHome::asksUntilTicked_data()
{
    bothKinds();
}

void TestCallHome::asksUntilTicked()
{
    QFETCH(CallHome, which);
    // The runner captures act by reference, so reassigning act changes what the next modal run
    // does.
    std::function<void(frmCallHome&)> act = [](frmCallHome& d) { d.cmdOK_Click(); };
    FunctionModalRunner runner([&](QDialog& d) {
        QCOMPARE(asCallHome(d).which(), which);
        act(asCallHome(d));
    });
    DialogConsent consent(m_t->services, runner);
    // No dialog exists until the first ask.
    QVERIFY(!consent.isCreated(which));

    QVERIFY(consent.askCallHome(which));
    QCOMPARE(runner.runs, 1);

    act = [](frmCallHome& d) { d.cmdCancel()->click(); };
    // Cancel makes askCallHome return false and leaves "Cancel" as the dialog's answer.
    QVERIFY(!consent.askCallHome(which));
    QCOMPARE(consent.dialog(which).answer(), QStringLiteral("Cancel"));

    // OK then a close by other means: the earlier "OK" must not count for this call.
    act = [](frmCallHome& d) { d.cmdOK()->click(); };
    QVERIFY(consent.askCallHome(which));
    act = [](frmCallHome& d) { d.hide(); };
    QVERIFY(!consent.askCallHome(which));
    QCOMPARE(runner.runs, 4);
    // Four runs and still "0": without the check box ticked, every call asks again and nothing is
    // stored.
    QCOMPARE(stored(which), QStringLiteral("0"));
}

void TestCallHome::tickThenCancelStopsAsking_data()
{
    bothKinds();
}

void TestCallHome::tickThenCancelStopsAsking()
{
    QFETCH(CallHome, which);
    const CallHome other = which == CallHome::Download ? CallHome::Upload : CallHome::Download;

    QString storedBeforeButton;
    FunctionModalRunner runner([&](QDialog& d) {
        // The tick is stored at once, before any button is pressed, as storedBeforeButton records.
        asCallHome(d).chkDontWarnAboutCallHome()->click();
        storedBeforeButton = stored(which);
        asCallHome(d).cmdCancel()->click();
    });

    {
        DialogConsent consent(m_t->services, runner);
        // Cancel still refuses this time, even though the box was ticked.
        QVERIFY(!consent.askCallHome(which));
        QCOMPARE(storedBeforeButton, QStringLiteral("1"));
        QCOMPARE(runner.runs, 1);
        // Later asks go ahead without running the dialog, which stays hidden.
        QVERIFY(consent.askCallHome(which));
        QCOMPARE(runner.runs, 1);
        QVERIFY(consent.dialog(which).isHidden());
    }

    // After a restart the stored choice still holds, and only for this dialog.
    FunctionModalRunner refuse([](QDialog& d) { asCallHome(d).cmdCancel()->click(); });
    DialogConsent restarted(m_t->services, refuse);
    QVERIFY(restarted.askCallHome(which));
    QCOMPARE(refuse.runs, 0);
    QVERIFY(!restarted.askCallHome(other));
    QCOMPARE(refuse.runs, 1);
}

void TestCallHome::tickAndUntickKeepsAsking_data()
{
    bothKinds();
}

void TestCallHome::tickAndUntickKeepsAsking()
{
    QFETCH(CallHome, which);
    FunctionModalRunner runner([&](QDialog& d) {
        asCallHome(d).chkDontWarnAboutCallHome()->click();
        // Ticking and then unticking stores "0" again, so the second ask runs the dialog.
        asCallHome(d).chkDontWarnAboutCallHome()->click();
        asCallHome(d).cmdOK()->click();
    });

    DialogConsent consent(m_t->services, runner);
    QVERIFY(consent.askCallHome(which));
    QCOMPARE(stored(which), QStringLiteral("0"));
    QVERIFY(consent.askCallHome(which));
    QCOMPARE(runner.runs, 2);
}

void TestCallHome::realModalLoop_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("goesAhead");
    QTest::addColumn<QString>("answer");
    QTest::newRow("Enter presses OK") << int(Qt::Key_Return) << true << "OK";
    QTest::newRow("Escape presses Cancel") << int(Qt::Key_Escape) << false << "Cancel";
}

void TestCallHome::realModalLoop()
{
    QFETCH(int, key);
    QFETCH(bool, goesAhead);

    // The program's runner blocks in exec(); a key press must end it by hiding the dialog.
    ExecModalRunner exec;
    DialogConsent consent(m_t->services, exec);
    // The zero-delay timer fires only once the modal event loop inside exec is running; Return
    // triggers OK and Escape triggers Cancel.
    QTimer::singleShot(0, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal)
            QTest::keyClick(modal, Qt::Key(key));
        else
            consent.dialog(CallHome::Upload).hide(); // never leave the loop hanging
    });
    QCOMPARE(consent.askCallHome(CallHome::Upload), goesAhead);
    // The answer column is compared directly with the dialog's recorded answer.
    QTEST(consent.dialog(CallHome::Upload).answer(), "answer");
    QVERIFY(consent.dialog(CallHome::Upload).isHidden());
}

QTEST_MAIN(TestCallHome)
#include "tst_callhome.moc"
