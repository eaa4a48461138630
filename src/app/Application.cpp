#include "Application.h"

#include "core/General.h"
#include "core/Settings.h"
#include "core/Startup.h"
#include "dialogs/frmCallHome.h"
#include "dialogs/frmCallHomeError.h"
#include "dialogs/frmOptions.h"
#include "engine/RandomData.h"
#include "engine/frmSpeedTest.h"
#include "platform/SingleInstance.h"
#include "tray/frmProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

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
    WindowId(const QPointer<QLineEdit>& box, SettingsStore& store) : m_box(box), m_store(store) {}
    QString brondelId() const override { return m_box ? m_box->text() : m_store.get(settings::BrondelId); }

private:
    const QPointer<QLineEdit>& m_box;
    SettingsStore& m_store;
};

// Stands in for the main window until the full one arrives: the Brondel Id, the
// options and the test button. Closing it ends the program.
class InterimMainWindow : public QWidget
{
public:
    std::function<void()> closing;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        if (closing)
            closing();
    }
};
} // namespace

Application::Application()
    : m_services(m_base.services), m_lazyOptions(std::make_unique<LazyOptions>(*this)),
      m_lazyErrors(std::make_unique<LazyErrorReport>(*this)),
      m_windowId(std::make_unique<WindowId>(m_txtBrondelId, *m_base.services.settings)),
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
        if (active)
            progress().showProgress();
        else
            progress().hide();
    });
    connect(m_payload.get(), &RandomPayload::overallProgress, this, [this](int p) { progress().SetOverallProgress(p); });
    connect(m_payload.get(), &RandomPayload::testProgress, this,
            [this](int p, const QString& d, bool a) { progress().SetTestProgress(p, d, a); });
    connect(m_speedTest.get(), &frmSpeedTest::overallProgress, this,
            [this](int p) { progress().SetOverallProgress(p); });
    connect(m_speedTest.get(), &frmSpeedTest::testProgress, this,
            [this](int p, const QString& d, bool a) { progress().SetTestProgress(p, d, a); });
    connect(m_speedTest.get(), &frmSpeedTest::progressWindowRequested, this, [this] { progress().showProgress(); });
    connect(m_speedTest.get(), &frmSpeedTest::runStateChanged, this, &Application::onRunState);
    connect(m_instance.get(), &SingleInstance::activateRequested, this, &Application::bringForward);
}

Application::~Application() = default;

bool Application::start(const QStringList& arguments)
{
    MainHooks hooks;
    hooks.anotherInstanceRunning = [this] { return !m_instance->tryBecomePrimary(); };
    hooks.activatePrevInstance = [this] {
        m_services.run(QStringLiteral("ActivatePrevInstance"), [this] { m_instance->activatePrevious(); });
    };
    hooks.prepareEngine = [this] { PrepareEngine(m_services, *m_payload, *m_speedTest); };
    hooks.addAutoStart = [] { AddAutoStart(); };
    hooks.loadMainWindow = [this](bool minimized) { loadMainWindow(minimized); };
    hooks.addTrayIcon = [] {};
    if (!Main(ArgumentText(arguments), m_services, hooks))
        return false;
    m_services.WriteLog(AppTitle + QStringLiteral(" started"));
    return true;
}

void Application::loadMainWindow(bool minimized)
{
    auto* window = new InterimMainWindow;
    m_mainWindow = window;
    window->setWindowTitle(QStringLiteral("Velkor Brondel V3.0"));
    auto* layout = new QVBoxLayout(window);
    auto* idRow = new QHBoxLayout;
    auto* label1 = new QLabel(QStringLiteral("&Brondel Id:"));
    m_txtBrondelId = new QLineEdit(m_services.settings->get(settings::BrondelId));
    label1->setBuddy(m_txtBrondelId);
    idRow->addWidget(label1);
    idRow->addWidget(m_txtBrondelId);
    layout->addLayout(idRow);
    auto* buttons = new QHBoxLayout;
    m_cmdOptions = new QPushButton(QStringLiteral("&Options..."));
    m_cmdTestSpeed = new QPushButton(QStringLiteral("&Test Speed"));
    buttons->addWidget(m_cmdOptions);
    buttons->addStretch();
    buttons->addWidget(m_cmdTestSpeed);
    layout->addLayout(buttons);
    connect(m_cmdOptions, &QPushButton::clicked, this, [this] {
        options().show();
        options().raise();
    });
    connect(m_cmdTestSpeed, &QPushButton::clicked, this, [this] {
        m_services.run(QStringLiteral("cmdTestSpeed_Click"), [this] {
            if (m_speedTest->runState() == RunState::Running) {
                m_speedTest->Cancel();
                return;
            }
            m_services.settings->set(settings::BrondelId, m_txtBrondelId->text());
            if (m_txtBrondelId->text().trimmed().isEmpty()) {
                m_services.browser->open(m_services.ServiceHost() +
                                         QStringLiteral("/velkor/Qorvane/Wizard/Profile.asp?Id="));
                return;
            }
            progress().SetOverallProgress(0);
            progress().SetTestProgress(0, QString(), false);
            if (m_mainWindow->isVisible())
                progress().showProgress();
            RunRequest request;
            request.mainWindowVisible = [this] { return m_mainWindow && m_mainWindow->isVisible(); };
            m_speedTest->RunUploadSpeedTest(request);
        });
    });
    window->closing = [this] { closeDown(); };
    if (!minimized)
        window->show();
}

void Application::onRunState(RunState state)
{
    if (m_progress)
        m_progress->setRunState(state);
    if (!m_cmdTestSpeed)
        return;
    switch (state) {
    case RunState::Running:
        m_cmdTestSpeed->setEnabled(true);
        m_cmdTestSpeed->setText(QStringLiteral("&Cancel"));
        m_cmdOptions->setEnabled(false);
        break;
    case RunState::Cancelling:
        m_cmdTestSpeed->setEnabled(false);
        m_cmdTestSpeed->setText(QStringLiteral("Wait..."));
        break;
    case RunState::Idle:
        m_cmdTestSpeed->setEnabled(true);
        m_cmdTestSpeed->setText(QStringLiteral("&Test Speed"));
        m_cmdOptions->setEnabled(true);
        break;
    }
}

void Application::bringForward()
{
    if (!m_mainWindow)
        return;
    m_mainWindow->showNormal();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void Application::closeDown()
{
    CloseDown({
        [this] {
            if (m_txtBrondelId)
                m_services.settings->set(settings::BrondelId, m_txtBrondelId->text());
        },
        [this] { delete m_mainWindow.data(); },
        [this] { m_consent.reset(); },
        [this] { delete m_progress.data(); },
        [this] { m_speedTest.reset(); },
        [this] { delete m_options.data(); },
        [] { QCoreApplication::exit(0); },
    });
}

frmOptions& Application::options()
{
    if (!m_options)
        m_options = new frmOptions(m_services);
    return *m_options;
}

frmProgress& Application::progress()
{
    if (!m_progress) {
        m_progress = new frmProgress;
        m_progress->setRunState(m_speedTest->runState());
        connect(m_progress, &frmProgress::cancelRequested, m_speedTest.get(), &frmSpeedTest::Cancel);
    }
    return *m_progress;
}

frmCallHomeError& Application::errorDialog()
{
    if (!m_errorDialog)
        m_errorDialog = new frmCallHomeError(m_services, m_runner);
    return *m_errorDialog;
}

} // namespace brondel
