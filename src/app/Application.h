#pragma once

#include "core/Ports.h"
#include "engine/EnginePorts.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QWidget;

namespace brondel {

class DialogConsent;
class ExecModalRunner;
class QtMessageBoxes;
class SingleInstance;
class frmCallHomeError;
class frmOptions;
class frmProgress;
class frmSpeedTest;
class InterimMainWindow;

// Composition root of the tray program: creates the windows when first needed and
// hands each part the ports it uses.
class Application : public QObject, private OptionsPort, private ErrorReportPort, private ProgressPort, private RunStatePort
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
    // The options dialog comes into being at the first read of one of its values.
    bool useProxy() const override;
    QString proxyServer() const override;
    QString httpPort() const override;
    QString httpsPort() const override;
    bool animateSysTray() const override;
    // The error dialog comes into being at the first reported error.
    void showError(const QString& procedureName, qint32 number, const QString& description) override;

    // The progress window comes into being at its first use.
    void SetOverallProgress(int percentageComplete) override;
    void SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement) override;
    bool cancelRequested() const override;
    void resetCancel() override;
    void showProgress() override;
    void hideProgress() override;
    void requestCancel() override;

    // The interim main window's part in a test run.
    bool mainWindowVisible() const override;
    void DisableButtons() override;
    void EnableButtons() override;
    bool testButtonCancels() const override;
    void setTestButtonWaiting() override;
    void restoreTestButton() override;

    void loadMainWindow(bool minimized);
    void testSpeed();
    void bringForward();

    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<QtMessageBoxes> m_boxes;
    std::unique_ptr<DialogConsent> m_consent;
    SettingsId m_id;
    QPointer<InterimMainWindow> m_mainWindow;
    std::unique_ptr<frmSpeedTest> m_speedTest;
    QPointer<frmOptions> m_options;
    QPointer<frmProgress> m_progress;
    QPointer<frmCallHomeError> m_errorDialog;
};

} // namespace brondel
