#include "app/Application.h"
#include "engine/frmSpeedTest.h"
#include "mainwindow/frmBrondel.h"
#include "platform/Autostart.h"
#include "platform/Paths.h"
#include "tray/frmSystemTray.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace brondel;

// The tray program put together, in this process: start, a second start that
// brings the window forward, and the end of the program.
class TestApplication : public QObject
{
    Q_OBJECT

    static void writeSettings(const QByteArray& text)
    {
        QDir().mkpath(paths::configDir());
        QFile f(paths::configDir() + QStringLiteral("/settings.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void initTestCase()
    {
        // No welcome box: it would wait for an answer.
        writeSettings("[UI]\nFirst Time=false\nBrondel Id=42\n");
    }

    void init()
    {
        // A test that ended the program left Qt's quit flag set, which would end
        // every box at once; running the main loop briefly clears it.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }

    void minimizedStartWithoutATray()
    {
        Application app;
        QVERIFY(app.start({QStringLiteral("brondel"), QStringLiteral("-minimized")}));
        frmBrondel* window = app.mainWindow();
        QVERIFY(window);
        QVERIFY(app.systemTray());
        // This test's platform has no tray: a hidden window could never be reached.
        QVERIFY(!window->trayAvailable());
        QVERIFY(window->isVisible() && window->isMinimized());
        QVERIFY(window->control<QPushButton>(QStringLiteral("cmdExit"))->isVisible());
        QCOMPARE(app.speedTest().runState(), RunState::Idle);

        // A second start of the program asks this one to come forward, and ends.
        QProcess second;
        second.start(QStringLiteral(BRONDEL_PATH), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY(!window->isMinimized());
    }

    // Exit from the window's own button on a desktop without a tray asks the
    // logon question, saves the settings and ends the program.
    void exitEndsTheProgram()
    {
        Application app;
        QVERIFY(app.start({QStringLiteral("brondel")}));
        frmBrondel* window = app.mainWindow();
        window->control<QLineEdit>(QStringLiteral("txtRegularity"))->setText(QStringLiteral("4"));
        QTimer::singleShot(0, this, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box)
                box->button(QMessageBox::Yes)->click();
        });
        QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
        window->control<QPushButton>(QStringLiteral("cmdExit"))->click();
        QTRY_VERIFY(!app.mainWindow());
        QFile f(paths::configDir() + QStringLiteral("/settings.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("Testing Regularity=4"));
    }

    // Exit chosen with the mouse in the tray menu: the program ends after the
    // menu has finished handling the click, not by deleting the menu under it.
    void exitFromTheTrayMenu()
    {
        Application app;
        QVERIFY(app.start({QStringLiteral("brondel"), QStringLiteral("-minimized")}));
        QAction* exitItem = app.systemTray()->item(QStringLiteral("mnuExit"));
        auto* menu = qobject_cast<QMenu*>(exitItem->parent());
        QVERIFY(menu);
        menu->popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        answerNextBox(QMessageBox::Yes);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(exitItem).center());
        QTRY_VERIFY(!app.mainWindow());
        QTRY_VERIFY(!app.systemTray());
    }

    // A signal to end while a box waits for an answer: the box is closed with
    // its negative answer, and the program ends once the code that asked has
    // returned, instead of deleting that code's window under it.
    void signalWhileABoxIsOpen()
    {
        Application app;
        QVERIFY(app.start({QStringLiteral("brondel")}));
        frmBrondel* window = app.mainWindow();
        window->control<QLineEdit>(QStringLiteral("txtRegularity"))->setText(QStringLiteral("5"));
        bool boxWasOpen = false;
        QTimer::singleShot(0, this, [&boxWasOpen] {
            boxWasOpen = QApplication::activeModalWidget() != nullptr;
            ::raise(SIGTERM);
        });
        // Exit's logon question is the box; its No would remove the logon entry.
        window->control<QPushButton>(QStringLiteral("cmdExit"))->click();
        QVERIFY(boxWasOpen);
        QTRY_VERIFY(!app.mainWindow());
        QFile f(paths::configDir() + QStringLiteral("/settings.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("Testing Regularity=5"));
        // the question was never answered: the logon entry stays
        QVERIFY(QFile::exists(autostart::desktopFilePath()));
    }

    // A signal to end while the start-up still waits on its welcome box: the program
    // ends in order all the same (before, the signal killed it with nothing saved).
    void signalDuringTheStartUp()
    {
        writeSettings("[UI]\nFirst Time=true\nBrondel Id=42\nTesting Regularity=7\n");
        const auto restore = qScopeGuard([] { writeSettings("[UI]\nFirst Time=false\nBrondel Id=42\n"); });
        bool boxWasOpen = false;
        QTimer::singleShot(0, this, [&boxWasOpen] {
            boxWasOpen = QApplication::activeModalWidget() != nullptr;
            ::raise(SIGTERM);
        });
        Application app;
        QVERIFY(app.start({QStringLiteral("brondel"), QStringLiteral("-minimized")}));
        QVERIFY(boxWasOpen);
        QTRY_VERIFY(!app.mainWindow());
        QFile log(paths::appFile(QStringLiteral("Log.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(",Ending on signal 15,"));
        QFile f(paths::configDir() + QStringLiteral("/settings.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray settings = f.readAll();
        QVERIFY(settings.contains("Testing Regularity=7"));
        QVERIFY2(settings.contains("First Time=true"), settings.constData()); // never answered
    }

private:
    void answerNextBox(QMessageBox::StandardButton button)
    {
        QTimer::singleShot(0, this, [button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box)
                box->button(button)->click();
        });
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
