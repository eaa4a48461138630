#include "Application.h"

#include "core/General.h"
#include "core/Settings.h"
#include "core/Startup.h"
#include "dialogs/frmCallHome.h"
#include "dialogs/frmCallHomeError.h"
#include "dialogs/frmOptions.h"
#include "engine/RandomData.h"
#include "engine/frmSpeedTest.h"
#include "mainwindow/frmBrondel.h"
#include "platform/ExitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/gui/SessionEnd.h"
#include "platform/gui/TrayIcon.h"
#include "tray/frmProgress.h"
#include "tray/frmSystemTray.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace brondel {

namespace {
// Reads the options from the options dialog, which comes into being at the first read.
class LazyOptions : public OptionsPort
{
public:
    explicit LazyOptions(Application& app) : m_app(app) {}
    bool useProxy() const override { return m_app.options().useProxy(); }
    QString proxyServer() const override { return m_app.options().proxyServer(); }
    QString httpPort() const override { return m_app.options().httpPort(); }
    QString httpsPort() const override { return m_app.options().httpsPort(); }
    bool animateSysTray() const override { return m_app.options().animateSysTray(); }

private:
    Application& m_app;
};

// Shows errors in the error dialog, which comes into being at the first report.
class LazyErrorReport : public ErrorReportPort
{
public:
    explicit LazyErrorReport(Application& app) : m_app(app) {}
    void showError(const QString& procedureName, qint32 number, const QString& description) override
    {
        m_app.errorDialog().showError(procedureName, number, description);
    }

private:
    Application& m_app;
};

// The Id as the main window's box holds it now, or as stored before the window exists.
class WindowId : public IdPort
{
public:
    WindowId(Application& app, SettingsStore& store) : m_app(app), m_store(store) {}
    QString brondelId() const override
    {
        return m_app.mainWindow() ? m_app.mainWindow()->brondelId() : m_store.get(settings::BrondelId);
    }

private:
    Application& m_app;
    SettingsStore& m_store;
};
} // namespace

Application::Application()
    : m_services(m_base.services), m_lazyOptions(std::make_unique<LazyOptions>(*this)),
      m_lazyErrors(std::make_unique<LazyErrorReport>(*this)),
      m_windowId(std::make_unique<WindowId>(*this, *m_base.services.settings)),
      m_instance(std::make_unique<SingleInstance>())
{
    m_services.messageBoxes = &m_boxes;
    m_services.browser = &m_browser;
    m_services.options = m_lazyOptions.get();
    m_services.errorReport = m_lazyErrors.get();
    m_services.id = m_windowId.get();
    m_consent = std::make_unique<DialogConsent>(m_services, m_runner);
    m_services.consent = m_consent.get();
    m_services.check();

    m_payload = std::make_unique<RandomPayload>(m_services, RandomDataPath());
    m_speedTest = std::make_unique<frmSpeedTest>(m_services, *m_payload);
    connect(m_payload.get(), &RandomPayload::settingUp, this, [this](bool active) {
        if (active) {
            progress().showProgress();
            progress().repaint();
        } else if (m_progress) {
            m_progress->hide();
        }
    });
    connect(m_payload.get(), &RandomPayload::overallProgress, this, [this](int p) { progress().SetOverallProgress(p); });
    connect(m_payload.get(), &RandomPayload::testProgress, this,
            [this](int p, const QString& d, bool a) { progress().SetTestProgress(p, d, a); });
    connect(m_speedTest.get(), &frmSpeedTest::overallProgress, this,
            [this](int p) { progress().SetOverallProgress(p); });
    connect(m_speedTest.get(), &frmSpeedTest::testProgress, this,
            [this](int p, const QString& d, bool a) { progress().SetTestProgress(p, d, a); });
    connect(m_speedTest.get(), &frmSpeedTest::progressWindowRequested, this, [this] { progress().showProgress(); });
    connect(m_speedTest.get(), &frmSpeedTest::runStateChanged, this, [this](RunState state) {
        if (m_progress)
            m_progress->setRunState(state);
    });
    connect(m_instance.get(), &SingleInstance::activateRequested, this, &Application::showMainWindow);
}

Application::~Application()
{
    // Windows first: they hold references to the services and the engine.
    delete m_mainWindow.data();
    delete m_progress.data();
    delete m_options.data();
    delete m_errorDialog.data();
}

bool Application::start(const QStringList& arguments)
{
    // Ended from outside (the session, a service manager, Ctrl+C): in order, as Exit
    // does, so that the settings and the usage history are kept. The logon entry stays.
    // Listened for from the first step on: a box of the start-up may wait for an answer.
    m_exitSignals = std::make_unique<ExitSignals>();
    connect(m_exitSignals.get(), &ExitSignals::exitRequested, this, [this](int number) {
        m_services.WriteLog(QStringLiteral("Ending on signal ") + QString::number(number));
        requestCloseDown();
    });
    MainHooks hooks;
    hooks.anotherInstanceRunning = [this] {
        const bool another = !m_instance->tryBecomePrimary();
        if (!m_instance->problem().isEmpty())
            m_services.WriteLog(m_instance->problem());
        return another;
    };
    hooks.activatePrevInstance = [this] {
        m_services.run(QStringLiteral("ActivatePrevInstance"), [this] { m_instance->activatePrevious(); });
    };
    hooks.prepareEngine = [this] { PrepareEngine(m_services, *m_payload, *m_speedTest); };
    hooks.addAutoStart = [] { AddAutoStart(); };
    hooks.loadMainWindow = [this](bool minimized) { loadMainWindow(minimized); };
    hooks.addTrayIcon = [this] { addTrayIcon(); };
    if (!Main(ArgumentText(arguments), m_services, hooks)) {
        m_exitSignals.reset();
        return false;
    }
    m_started = true;
    m_services.WriteLog(AppTitle + QStringLiteral(" started"));
    return true;
}

void Application::loadMainWindow(bool minimized)
{
    m_trayIcon = std::make_unique<TrayIcon>();
    m_mainWindow = new frmBrondel(m_services, *m_speedTest);
    frmBrondel* window = m_mainWindow;
    window->setTrayAvailable(m_trayIcon->available());
    if (!window->trayAvailable()) {
        connect(m_trayIcon.get(), &TrayIcon::trayAppeared, window, &frmBrondel::trayAppeared);
        m_trayIcon->watchForTray(std::chrono::minutes(2));
    }
    connect(window, &frmBrondel::optionsRequested, this, [this] {
        options().show();
        options().raise();
        options().activateWindow();
    });
    connect(window, &frmBrondel::runStarting, this, [this](bool showProgress) {
        progress().SetOverallProgress(0);
        progress().SetTestProgress(0, QString(), false);
        if (showProgress)
            progress().showProgress();
    });
    connect(window, &frmBrondel::exitRequested, this, [this] {
        if (m_systemTray)
            m_systemTray->mnuExit_Click();
    });
    m_sessionEnd = std::make_unique<SessionEnd>();
    connect(m_sessionEnd.get(), &SessionEnd::queryEndSession, window, &frmBrondel::msgHook_QueryEndSession);

    window->Form_Load();
    if (!minimized)
        window->show();
    else if (!window->trayAvailable())
        window->showMinimized(); // without a tray a hidden window could not be reached
}

void Application::addTrayIcon()
{
    m_systemTray = std::make_unique<frmSystemTray>(m_services, *m_trayIcon);
    frmSystemTray* tray = m_systemTray.get();
    connect(m_speedTest.get(), &frmSpeedTest::runStateChanged, tray, &frmSystemTray::setRunState);
    connect(tray, &frmSystemTray::openRequested, this, &Application::showMainWindow);
    connect(tray, &frmSystemTray::cancelTestRequested, m_speedTest.get(), &frmSpeedTest::Cancel);
    connect(tray, &frmSystemTray::runTestRequested, this, [this] {
        if (m_mainWindow)
            m_mainWindow->cmdTestSpeed_Click();
    });
    connect(tray, &frmSystemTray::resultsRequested, this, [this] {
        if (m_mainWindow)
            m_mainWindow->cmdResults_Click();
    });
    connect(tray, &frmSystemTray::profileRequested, this, [this] {
        if (m_mainWindow)
            m_mainWindow->cmdProfile_Click();
    });
    connect(tray, &frmSystemTray::exitConfirmed, this, [this] {
        if (m_mainWindow)
            m_mainWindow->setClosingDown(true);
        requestCloseDown();
    });
    tray->addIcon();
}

void Application::showMainWindow()
{
    // Each step on its own: a failure of one does not stop the other.
    if (!m_mainWindow)
        return;
    try {
        m_mainWindow->showNormal();
    } catch (...) {
    }
    try {
        m_mainWindow->raise();
        m_mainWindow->activateWindow();
    } catch (...) {
    }
}

void Application::requestCloseDown(int delayMs)
{
    QTimer::singleShot(delayMs, this, [this] {
        // While a modal box waits, the code that opened it is still on the
        // stack: close the box (its negative answer) and let that code return.
        // The start-up, too, finishes before anything it made is taken down.
        if (!m_started || QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1) {
            if (QWidget* box = QApplication::activeModalWidget()) {
                // A message box is left unanswered rather than answered No: Exit's
                // question must not remove the logon entry because the session ended.
                if (auto* message = qobject_cast<QMessageBox*>(box))
                    message->reject();
                else
                    box->close();
            }
            requestCloseDown(50);
            return;
        }
        CloseDown();
    });
}

void Application::CloseDown()
{
    // A signal and the Exit item can both ask; the second finds nothing to end.
    if (m_closedDown)
        return;
    m_closedDown = true;
    brondel::CloseDown({
        [this] {
            if (m_mainWindow)
                m_mainWindow->SaveStatistics();
        },
        [this] {
            if (m_systemTray)
                m_systemTray->removeIcon();
        },
        [this] {
            if (m_mainWindow) {
                m_mainWindow->setClosingDown(true);
                m_mainWindow->close();
                delete m_mainWindow.data();
            }
        },
        [this] { m_consent.reset(); },
        [this] { delete m_progress.data(); },
        [this] { m_speedTest.reset(); },
        [this] { m_systemTray.reset(); },
        [this] { delete m_options.data(); },
        [] { QCoreApplication::exit(0); },
    });
}

frmBrondel* Application::mainWindow() const
{
    return m_mainWindow;
}

frmOptions& Application::options()
{
    if (!m_options)
        m_options = new frmOptions(m_services, m_mainWindow);
    return *m_options;
}

frmProgress& Application::progress()
{
    if (!m_progress) {
        m_progress = new frmProgress(m_mainWindow);
        m_progress->setRunState(m_speedTest->runState());
        connect(m_progress, &frmProgress::cancelRequested, m_speedTest.get(), &frmSpeedTest::Cancel);
    }
    return *m_progress;
}

frmCallHomeError& Application::errorDialog()
{
    if (!m_errorDialog)
        m_errorDialog = new frmCallHomeError(m_services, m_runner, m_mainWindow);
    return *m_errorDialog;
}

} // namespace brondel
