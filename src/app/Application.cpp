#include "Application.h"

#include "core/General.h"
#include "core/Startup.h"
#include "dialogs/QtMessageBoxes.h"
#include "dialogs/frmCallHome.h"
#include "dialogs/frmCallHomeError.h"
#include "dialogs/frmOptions.h"
#include "platform/Autostart.h"
#include "platform/Inet.h"
#include "platform/SingleInstance.h"
#include "tray/frmProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace brondel {

namespace {
// Stands in for the main window until the full one arrives: the caption, the Id as
// stored, and the options. Closing it ends the program, since there is no tray icon yet.
class InterimMainWindow : public QWidget
{
public:
    InterimMainWindow(std::function<void()> openOptions, std::function<void()> closing)
        : m_closing(std::move(closing))
    {
        setWindowTitle(QStringLiteral("Velkor Brondel V3.0"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Brondel Id: ") +
                                     ReadSetting(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QString())));
        auto* buttons = new QHBoxLayout;
        auto* cmdOptions = new QPushButton(QStringLiteral("&Options..."));
        buttons->addWidget(cmdOptions);
        buttons->addStretch();
        layout->addLayout(buttons);
        connect(cmdOptions, &QPushButton::clicked, this, [f = std::move(openOptions)] { f(); });
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        m_closing();
    }

private:
    std::function<void()> m_closing;
};
} // namespace

Application::Application()
    : m_instance(std::make_unique<SingleInstance>()), m_boxes(std::make_unique<QtMessageBoxes>()),
      m_consent(std::make_unique<DialogConsent>())
{
    setMessageBoxes(m_boxes.get());
    Ports& p = ports();
    p.options = this;
    p.id = &m_id;
    p.consent = m_consent.get();
    p.errorReport = this;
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
    hooks.addAutoStart = [] { autostart::add(QCoreApplication::applicationFilePath(), AppTitle); };
    hooks.loadMainWindow = [this](bool minimized) { loadMainWindow(minimized); };
    if (!Main(ArgumentText(arguments), hooks))
        return false;
    Inet::installExtraCertificates();
    WriteLog(AppTitle + QStringLiteral(" started"));
    return true;
}

void Application::loadMainWindow(bool minimized)
{
    m_mainWindow = new InterimMainWindow([this] { options().show(); options().raise(); },
                                         [this] { closeDown(); });
    if (!minimized)
        m_mainWindow->show();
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
        [this] { delete m_mainWindow.data(); },
        [this] { m_consent.reset(); },
        [this] { delete m_progress.data(); },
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
    if (!m_progress)
        m_progress = new frmProgress;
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

} // namespace brondel
