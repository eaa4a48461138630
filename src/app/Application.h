#pragma once

#include "core/ProgramBase.h"
#include "platform/gui/DesktopBrowser.h"
#include "widgets/ModalRunner.h"
#include "widgets/QtMessageBoxes.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace brondel {

class DialogConsent;
class ExitSignals;
class RandomPayload;
class SessionEnd;
class SingleInstance;
class TrayIcon;
class frmBrondel;
class frmCallHomeError;
class frmOptions;
class frmProgress;
class frmSpeedTest;
class frmSystemTray;

// Composition root of the tray program: creates the parts, hands each the
// services it needs and connects them. Windows that come into being on first use
// are made here when first asked for.
class Application : public QObject
{
    Q_OBJECT
public:
    Application();
    ~Application() override;

    // Runs the start-up sequence; false when the program is to end at once.
    bool start(const QStringList& arguments);
    // Ends the whole program in order.
    void CloseDown();
    // CloseDown once the code that asked for it has returned: the Exit item's
    // menu, the Exit button and any modal box must not be deleted under their
    // own event handlers. A box still open is closed with its negative answer.
    void requestCloseDown(int delayMs = 0);

    frmOptions& options();
    frmProgress& progress();
    frmCallHomeError& errorDialog();
    frmBrondel* mainWindow() const;
    frmSystemTray* systemTray() const { return m_systemTray.get(); }
    frmSpeedTest& speedTest() const { return *m_speedTest; }

private:
    void loadMainWindow(bool minimized);
    void addTrayIcon();
    void showMainWindow();

    ProgramBase m_base;
    Services& m_services;
    QtMessageBoxes m_boxes;
    ExecModalRunner m_runner;
    DesktopBrowser m_browser;
    std::unique_ptr<OptionsPort> m_lazyOptions;
    std::unique_ptr<ErrorReportPort> m_lazyErrors;
    std::unique_ptr<IdPort> m_windowId;
    std::unique_ptr<DialogConsent> m_consent;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<RandomPayload> m_payload;
    std::unique_ptr<frmSpeedTest> m_speedTest;
    std::unique_ptr<TrayIcon> m_trayIcon;
    std::unique_ptr<frmSystemTray> m_systemTray;
    std::unique_ptr<SessionEnd> m_sessionEnd;
    std::unique_ptr<ExitSignals> m_exitSignals;

    bool m_closedDown = false;
    bool m_started = false; // start() has returned: CloseDown may take its parts down
    QPointer<frmBrondel> m_mainWindow;
    QPointer<frmOptions> m_options;
    QPointer<frmProgress> m_progress;
    QPointer<frmCallHomeError> m_errorDialog;
};

} // namespace brondel
