/*
 * Drives the options dialog through its widgets and through the OptionsPort view it also
 * implements, with fresh test doubles for each case. Edits show through the port at once but reach
 * the settings store only when Close runs. Close writes tristate boxes back as they stand. Close,
 * and leaving a proxy field, each run the proxy field checks, and their failures appear as message
 * boxes recorded by the doubles. The focus cases show the window and wait until it is active,
 * because focus changes only reach an active window.
 */
#include "TestDoubles.h"
#include "core/General.h"
#include "dialogs/frmOptions.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace brondel;
using namespace brondel::test;

// Each slot builds its own frmOptions on the services made in init, so no dialog outlives a case.
class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void freshStoreDefaults();
    void editsAreLiveBeforeClose();
    void greyedBoxesAreKept();
    void closeChecksThenSavesEverything_data();
    void closeChecksThenSavesEverything();
    void leavingAFieldChecksIt();
    void closeWithTheMouseFromAFailingField();

private:
    // Replaced in init and dropped in cleanup, so each case counts only its own message boxes and
    // works on its own doubles.
    std::unique_ptr<TestServices> m_t;
};

// Slots run in declaration order, so freshStoreDefaults, the case that needs no stored values,
// runs right after this removal.
void TestOptions::initTestCase()
{
    // Each run starts from an empty store; the file is removed before anything reads it.
    QFile::remove(paths::configDir() + QStringLiteral("/settings.ini"));
}

void TestOptions::init()
{
    m_t = std::make_unique<TestServices>();
}

void TestOptions::cleanup()
{
    m_t.reset();
}

void TestOptions::freshStoreDefaults()
{
    // With nothing stored, the proxy box starts unticked with its three fields empty and disabled,
    // while the animation box starts ticked.
    frmOptions dlg(m_t->services);
    QVERIFY(!dlg.chkUseAProxyServer()->isChecked());
    for (QLineEdit* field : {dlg.txtProxyServer(), dlg.txtHTTPPort(), dlg.txtHTTPSPort()}) {
        QVERIFY(field->text().isEmpty());
        QVERIFY(!field->isEnabled());
    }
    QVERIFY(dlg.chkAnimateSysTray()->isChecked());

    // Reading through the OptionsPort base checks the values other code receives, which must match
    // the widgets.
    const OptionsPort& port = dlg;
    QVERIFY(!port.useProxy());
    QVERIFY(port.animateSysTray());
    // Building the dialog shows no message.
    QVERIFY(m_t->boxes.shown.isEmpty());
}

void TestOptions::editsAreLiveBeforeClose()
{
    // Seeded before the dialog is built so that it loads these values.
    m_t->settings->set(settings::UseAProxy, 0);
    m_t->settings->set(settings::Proxy, QStringLiteral("old.proxy"));
    frmOptions dlg(m_t->services);
    const OptionsPort& port = dlg;
    QCOMPARE(port.proxyServer(), QStringLiteral("old.proxy"));

    // click() goes through the same toggle path as a user's click, which enables all three proxy
    // fields.
    dlg.chkUseAProxyServer()->click();
    QVERIFY(dlg.txtProxyServer()->isEnabled() && dlg.txtHTTPPort()->isEnabled() && dlg.txtHTTPSPort()->isEnabled());
    dlg.txtProxyServer()->setText(QStringLiteral("new.proxy"));
    dlg.txtHTTPPort()->setText(QStringLiteral("8080"));
    dlg.txtHTTPSPort()->setText(QStringLiteral("8443"));
    dlg.chkAnimateSysTray()->click();

    // The port reads the widgets directly, so every edit above shows at once, with no Close.
    QVERIFY(port.useProxy());
    QCOMPARE(port.proxyServer(), QStringLiteral("new.proxy"));
    QCOMPARE(port.httpPort(), QStringLiteral("8080"));
    QCOMPARE(port.httpsPort(), QStringLiteral("8443"));
    QVERIFY(!port.animateSysTray());
    // Nothing reaches the store before Close.
    QCOMPARE(m_t->settings->text(settings::UseAProxy), QStringLiteral("0"));
    QCOMPARE(m_t->settings->get(settings::Proxy), QStringLiteral("old.proxy"));

    // Unticking disables the fields but keeps their texts.
    dlg.chkUseAProxyServer()->click();
    QVERIFY(!dlg.txtProxyServer()->isEnabled() && !dlg.txtHTTPPort()->isEnabled() &&
            !dlg.txtHTTPSPort()->isEnabled());
    QCOMPARE(port.proxyServer(), QStringLiteral("new.proxy"));
    QVERIFY(!port.useProxy());
}

// A greyed box (stored "2") is not ticked: no proxy, no animation, and Close stores it
// greyed again. The user's first click leaves the third state for good.
void TestOptions::greyedBoxesAreKept()
{
    // 2 is the stored form of a greyed, partially checked box.
    m_t->settings->set(settings::UseAProxy, 2);
    m_t->settings->set(settings::AnimateSystemTray, 2);
    frmOptions dlg(m_t->services);
    const OptionsPort& port = dlg;
    QCOMPARE(dlg.chkUseAProxyServer()->checkState(), Qt::PartiallyChecked);
    QVERIFY(!port.useProxy() && !port.animateSysTray());
    QVERIFY(!dlg.txtProxyServer()->isEnabled());
    // Close on a greyed proxy box skips the field checks and writes both boxes back as 2.
    dlg.cmdClose()->click();
    QVERIFY(m_t->boxes.shown.isEmpty()); // the field checks are off, as the box is not ticked
    QCOMPARE(m_t->settings->text(settings::UseAProxy), QStringLiteral("2"));
    QCOMPARE(m_t->settings->text(settings::AnimateSystemTray), QStringLiteral("2"));

    // Traced: greyed, then ticked with the fields enabled, then unticked, then ticked again; the
    // box never returns to greyed.
    dlg.chkUseAProxyServer()->click();
    QVERIFY(port.useProxy() && dlg.txtProxyServer()->isEnabled());
    dlg.chkUseAProxyServer()->click();
    QCOMPARE(dlg.chkUseAProxyServer()->checkState(), Qt::Unchecked);
    dlg.chkUseAProxyServer()->click();
    QCOMPARE(dlg.chkUseAProxyServer()->checkState(), Qt::Checked);
}

void TestOptions::closeChecksThenSavesEverything_data()
{
    // Each row sets the widgets, presses Close and lists, in order, the texts of the message boxes
    // Close must show.
    QTest::addColumn<bool>("useProxy");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("httpPort");
    QTest::addColumn<QString>("httpsPort");
    QTest::addColumn<bool>("animate");
    QTest::addColumn<QStringList>("messages");

    // When several fields fail, the messages come HTTP port first, HTTPS port second and server
    // last, as the "all empty, in order" row expects.
    const QString http = QStringLiteral("The HTTP proxy port must be numeric.");
    const QString https = QStringLiteral("The HTTPS proxy port must be numeric.");
    const QString server = QStringLiteral("The proxy server must be filled in.");

    QTest::newRow("all valid") << true << "proxy.local"
                               << "8080"
                               << "443" << true << QStringList();
    // The checks ignore blanks, so " 8080 " passes, but the store keeps the text with its blanks,
    // as the comparisons after Close show.
    QTest::newRow("blanks around values") << true << " proxy "
                                          << " 8080 "
                                          << "443 " << false << QStringList();
    // 8.5 passes, so the port check asks for a number, not an integer.
    QTest::newRow("decimal port is numeric") << true << "p"
                                             << "8.5"
                                             << "443" << true << QStringList();
    QTest::newRow("http port empty") << true << "proxy"
                                     << ""
                                     << "443" << true << QStringList{http};
    // A port made only of blanks fails like an empty one.
    QTest::newRow("http port blanks only") << true << "proxy"
                                           << "   "
                                           << "443" << true << QStringList{http};
    QTest::newRow("https port not a number") << true << "proxy"
                                             << "80"
                                             << "44x" << true << QStringList{https};
    QTest::newRow("proxy blanks only") << true << "   "
                                       << "80"
                                       << "443" << true << QStringList{server};
    QTest::newRow("all empty, in order") << true << ""
                                         << ""
                                         << "" << true << QStringList{http, https, server};
    // With the proxy unticked no field is checked at all, so abc as the HTTP port is saved without
    // a message.
    QTest::newRow("proxy unticked: no message") << false << ""
                                                << "abc"
                                                << "" << false << QStringList();
}

void TestOptions::closeChecksThenSavesEverything()
{
    QFETCH(bool, useProxy);
    QFETCH(QString, proxy);
    QFETCH(QString, httpPort);
    QFETCH(QString, httpsPort);
    QFETCH(bool, animate);
    QFETCH(QStringList, messages);

    {
        // The dialog lives in this block so that it is gone before the store is read back, leaving
        // only what Close wrote.
        frmOptions dlg(m_t->services);
        // Shown so that Close has a visible window to hide; isHidden afterwards proves Close hid
        // it even when a check failed.
        dlg.show();
        dlg.chkUseAProxyServer()->setChecked(useProxy);
        dlg.txtProxyServer()->setText(proxy);
        dlg.txtHTTPPort()->setText(httpPort);
        dlg.txtHTTPSPort()->setText(httpsPort);
        dlg.chkAnimateSysTray()->setChecked(animate);

        // Calling the handler directly runs the checks and the save with no focus change in
        // between.
        dlg.cmdClose_Click();
        QVERIFY(dlg.isHidden());
    }

    QStringList shown;
    // Every message box Close shows uses the application title, a single OK button and the
    // exclamation icon.
    for (const auto& box : m_t->boxes.shown) {
        shown << box.text;
        QCOMPARE(box.title, AppTitle);
        QCOMPARE(box.buttons, MsgButtons::OK);
        QCOMPARE(box.icon, MsgIcon::Exclamation);
    }
    QCOMPARE(shown, messages);

    // Reads the raw text under the UI section, so the comparisons see the exact strings Close
    // wrote, not converted values.
    const auto ui = [this](const char* key) {
        return m_t->settings->ReadSetting(QStringLiteral("UI"), QLatin1String(key), QString());
    };
    // The boxes are saved as 1 or 0 here, because setChecked(bool) never leaves them greyed.
    QCOMPARE(ui("Use A Proxy"), useProxy ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(ui("Proxy"), proxy);
    QCOMPARE(ui("HTTPPort"), httpPort);
    QCOMPARE(ui("HTTPSPort"), httpsPort);
    QCOMPARE(ui("Animate System Tray"), animate ? QStringLiteral("1") : QStringLiteral("0"));

    // A new dialog (the next start of the program) loads what was saved.
    frmOptions again(m_t->services);
    // again uses the same services and so loads from the same store; whether txtHTTPPort is
    // enabled follows the loaded proxy box.
    QCOMPARE(again.useProxy(), useProxy);
    QCOMPARE(again.proxyServer(), proxy);
    QCOMPARE(again.httpPort(), httpPort);
    QCOMPARE(again.httpsPort(), httpsPort);
    QCOMPARE(again.animateSysTray(), animate);
    QCOMPARE(again.txtHTTPPort()->isEnabled(), useProxy);
}

void TestOptions::leavingAFieldChecksIt()
{
    frmOptions dlg(m_t->services);
    dlg.chkUseAProxyServer()->setChecked(true);
    dlg.txtProxyServer()->setText(QStringLiteral("proxy"));
    dlg.txtHTTPPort()->setText(QStringLiteral("eighty"));
    dlg.txtHTTPSPort()->setText(QStringLiteral("443"));
    // Focus events only reach an active window, so the dialog is shown and the case waits until it
    // is active.
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    dlg.txtHTTPPort()->setFocus();
    // QTRY_COMPARE waits because the focus change arrives through the event loop.
    QTRY_COMPARE(QApplication::focusWidget(), dlg.txtHTTPPort());

    // Moving the focus out of the HTTP port field runs its check; eighty fails, so one box
    // appears.
    dlg.txtHTTPSPort()->setFocus();
    QCOMPARE(m_t->boxes.shown.size(), 1);
    QCOMPARE(m_t->boxes.shown.at(0).text, QStringLiteral("The HTTP proxy port must be numeric."));
    // The failed check puts the focus back into its field.
    QCOMPARE(QApplication::focusWidget(), dlg.txtHTTPPort());

    // With a numeric text, leaving the field passes: the focus stays where it was sent and no
    // second box appears.
    dlg.txtHTTPPort()->setText(QStringLiteral("80"));
    dlg.txtHTTPSPort()->setFocus();
    QCOMPARE(QApplication::focusWidget(), dlg.txtHTTPSPort());
    QCOMPARE(m_t->boxes.shown.size(), 1);
}

// Pressing Close with the mouse while the focused field fails its check still
// closes and saves: the checks never block Close.
void TestOptions::closeWithTheMouseFromAFailingField()
{
    frmOptions dlg(m_t->services);
    dlg.chkUseAProxyServer()->setChecked(true);
    dlg.txtProxyServer()->setText(QStringLiteral("proxy"));
    dlg.txtHTTPPort()->setText(QStringLiteral("eighty"));
    dlg.txtHTTPSPort()->setText(QStringLiteral("443"));
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    dlg.txtHTTPPort()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), dlg.txtHTTPPort());

    // A real mouse click also takes the focus from the failing field, which could run the field
    // check a second time before Close.
    QTest::mouseClick(dlg.cmdClose(), Qt::LeftButton);
    QVERIFY(dlg.isHidden());
    // Close saved the failing text unchanged.
    QCOMPARE(m_t->settings->get(settings::HTTPPort), QStringLiteral("eighty"));
    // the check ran once, from Close, not a second time on the way to the button
    QCOMPARE(m_t->boxes.shown.size(), 1);
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
