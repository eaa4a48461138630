#include "Application.h"

#include "core/General.h"
#include "core/Startup.h"
#include "dialogs/QtMessageBoxes.h"
#include "dialogs/frmCallHome.h"
#include "dialogs/frmCallHomeError.h"
#include "dialogs/frmOptions.h"
#include "engine/RandomData.h"
#include "engine/TestRun.h"
#include "engine/frmSpeedTest.h"
#include "platform/Autostart.h"
#include "platform/Inet.h"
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

// Stands in for the main window until the full one arrives: the Brondel Id, the
// options and the test button. Closing it ends the program, since there is no
// tray icon yet to bring it back.
class InterimMainWindow : public QWidget
{
public:
    InterimMainWindow()
    {
        setWindowTitle(QStringLiteral("Velkor Brondel V3.0"));
        auto* layout = new QVBoxLayout(this);
        auto* idRow = new QHBoxLayout;
        auto* label1 = new QLabel(QStringLiteral("&Brondel Id:"));
        txtBrondelId = new QLineEdit(ReadSetting(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QString()));
        label1->setBuddy(txtBrondelId);
        idRow->addWidget(label1);
        idRow->addWidget(txtBrondelId);
        layout->addLayout(idRow);
        auto* buttons = new QHBoxLayout;
        cmdOptions = new QPushButton(QStringLiteral("&Options..."));
        cmdTestSpeed = new QPushButton(QStringLiteral("&Test Speed"));
        buttons->addWidget(cmdOptions);
        buttons->addStretch();
        buttons->addWidget(cmdTestSpeed);
        layout->addLayout(buttons);
    }

    QLineEdit* txtBrondelId;
    QPushButton* cmdOptions;
    QPushButton* cmdTestSpeed;
    std::function<void()> closing;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        if (closing)
            closing();
    }
};

namespace {
// The Id as the main window's box holds it now, or as stored before the window exists.
class WindowId : public IdPort
{
public:
    explicit WindowId(const QPointer<InterimMainWindow>& w) : m_window(w) {}
    QString brondelId() const override
    {
        return m_window ? m_window->txtBrondelId->text() : SettingsId().brondelId();
    }

private:
    const QPointer<InterimMainWindow>& m_window;
};
} // namespace

Application::Application()
    : m_instance(std::make_unique<SingleInstance>()), m_boxes(std::make_unique<QtMessageBoxes>()),
      m_consent(std::make_unique<DialogConsent>())
{
    static WindowId id(m_mainWindow);
    setMessageBoxes(m_boxes.get());
    Ports& p = ports();
    p.options = this;
    p.id = &id;
    p.consent = m_consent.get();
    p.errorReport = this;
    p.progress = this;
    connect(m_instance.get(), &SingleInstance::activateRequested, this, &Application::bringForward);
}

Application::~Application()
{
    ports() = Ports{};
    setMessageBoxes(nullptr);
}

bool Application::start(const QStringList& arguments)
{
    MainHooks hooks;
    hooks.anotherInstanceRunning = [this] { return !m_instance->tryBecomePrimary(); };
    hooks.activatePrevInstance = [this] {
        RunHandler(QStringLiteral("ActivatePrevInstance"), [this] { m_instance->activatePrevious(); });
    };
    hooks.createRandomData = [] { CreateRandomData(); };
    hooks.loadTestResources = [this] {
        m_speedTest = std::make_unique<frmSpeedTest>(static_cast<RunStatePort*>(this));
        m_speedTest->LoadTestResources();
    };
    hooks.addAutoStart = [] { AddAutoStart(); };
    hooks.loadMainWindow = [this](bool minimized) { loadMainWindow(minimized); };
    Inet::installExtraCertificates();
    if (!Main(ArgumentText(arguments), hooks))
        return false;
    WriteLog(AppTitle + QStringLiteral(" started"));
    return true;
}

void Application::loadMainWindow(bool minimized)
{
    m_mainWindow = new InterimMainWindow;
    connect(m_mainWindow->cmdOptions, &QPushButton::clicked, this, [this] {
        options().show();
        options().raise();
    });
    connect(m_mainWindow->cmdTestSpeed, &QPushButton::clicked, this, &Application::testSpeed);
    m_mainWindow->closing = [this] { closeDown(); };
    if (!minimized)
        m_mainWindow->show();
}

void Application::testSpeed()
{
    if (m_speedTest)
        cmdTestSpeed_Click(*m_speedTest, *this);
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
            if (m_mainWindow)
                WriteSetting(QStringLiteral("UI"), QStringLiteral("Brondel Id"), m_mainWindow->txtBrondelId->text());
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
        m_options = new frmOptions;
    return *m_options;
}

frmProgress& Application::progress()
{
    if (!m_progress) {
        m_progress = new frmProgress;
        m_progress->setCancelHook([this] { setTestButtonWaiting(); });
    }
    return *m_progress;
}

frmCallHomeError& Application::errorDialog()
{
    if (!m_errorDialog)
        m_errorDialog = new frmCallHomeError;
    return *m_errorDialog;
}

bool Application::useProxy() const
{
    return const_cast<Application*>(this)->options().useProxy();
}

QString Application::proxyServer() const
{
    return const_cast<Application*>(this)->options().proxyServer();
}

QString Application::httpPort() const
{
    return const_cast<Application*>(this)->options().httpPort();
}

QString Application::httpsPort() const
{
    return const_cast<Application*>(this)->options().httpsPort();
}

bool Application::animateSysTray() const
{
    return const_cast<Application*>(this)->options().animateSysTray();
}

void Application::showError(const QString& procedureName, qint32 number, const QString& description)
{
    errorDialog().showError(procedureName, number, description);
}

void Application::SetOverallProgress(int percentageComplete)
{
    progress().SetOverallProgress(percentageComplete);
}

void Application::SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement)
{
    progress().SetTestProgress(percentageComplete, description, autoIncrement);
}

bool Application::cancelRequested() const
{
    return m_progress && m_progress->cancelRequested();
}

void Application::resetCancel()
{
    progress().resetCancel();
}

void Application::showProgress()
{
    progress().showProgress();
}

void Application::hideProgress()
{
    if (m_progress)
        m_progress->hideProgress();
}

void Application::requestCancel()
{
    progress().requestCancel();
}

bool Application::mainWindowVisible() const
{
    return m_mainWindow && m_mainWindow->isVisible();
}

void Application::DisableButtons()
{
    RunHandler(QStringLiteral("DisableButtons"), [this] {
        if (!m_mainWindow)
            return;
        m_mainWindow->cmdTestSpeed->setEnabled(true);
        m_mainWindow->cmdTestSpeed->setText(QStringLiteral("&Cancel"));
        m_mainWindow->cmdOptions->setEnabled(false);
    });
}

void Application::EnableButtons()
{
    RunHandler(QStringLiteral("EnableButtons"), [this] {
        if (!m_mainWindow)
            return;
        m_mainWindow->cmdTestSpeed->setEnabled(true);
        m_mainWindow->cmdTestSpeed->setText(QStringLiteral("&Test Speed"));
        m_mainWindow->cmdOptions->setEnabled(true);
    });
}

bool Application::testButtonCancels() const
{
    return m_mainWindow && m_mainWindow->cmdTestSpeed->text() == QLatin1String("&Cancel");
}

void Application::setTestButtonWaiting()
{
    if (!m_mainWindow)
        return;
    m_mainWindow->cmdTestSpeed->setEnabled(false);
    m_mainWindow->cmdTestSpeed->setText(QStringLiteral("Wait..."));
}

void Application::restoreTestButton()
{
    if (!m_mainWindow)
        return;
    m_mainWindow->cmdTestSpeed->setEnabled(true);
    m_mainWindow->cmdTestSpeed->setText(QStringLiteral("&Test Speed"));
}

} // namespace brondel
