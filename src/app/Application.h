#pragma once

#include "core/ProgramBase.h"
#include "engine/RunTypes.h"
#include "platform/gui/DesktopBrowser.h"
#include "widgets/ModalRunner.h"
#include "widgets/QtMessageBoxes.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QLineEdit;
class QPushButton;
class QWidget;

namespace brondel {

class DialogConsent;
class RandomPayload;
class SingleInstance;
class frmCallHomeError;
class frmOptions;
class frmProgress;
class frmSpeedTest;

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
    void closeDown();

    frmOptions& options();
    frmProgress& progress();
    frmCallHomeError& errorDialog();

private:
    void loadMainWindow(bool minimized);
    void bringForward();
    void onRunState(RunState state);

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

    QPointer<QWidget> m_mainWindow;
    QPointer<QLineEdit> m_txtBrondelId;
    QPointer<QPushButton> m_cmdOptions;
    QPointer<QPushButton> m_cmdTestSpeed;
    QPointer<frmOptions> m_options;
    QPointer<frmProgress> m_progress;
    QPointer<frmCallHomeError> m_errorDialog;
};

} // namespace brondel
