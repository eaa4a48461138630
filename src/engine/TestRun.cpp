/*
 * Handles the test button inside RunHandler. While the run can still be cancelled, a press asks
 * the progress window to cancel and shows the button as waiting. Otherwise it saves the settings,
 * sends a user with no id to the profile page, and starts a user run with the progress bars reset.
 */
#include "TestRun.h"

#include "EnginePorts.h"
#include "frmSpeedTest.h"
#include "core/General.h"
#include "core/Ports.h"
#include "platform/Browser.h"

namespace brondel {

void cmdTestSpeed_Click(frmSpeedTest& speedTest, RunStatePort& runState)
{
    RunHandler(QStringLiteral("cmdTestSpeed_Click"), [&] {
        ProgressPort* progress = ports().progress;
        if (runState.testButtonCancels()) {
            if (progress)
                progress->requestCancel();
            runState.setTestButtonWaiting();
            return;
        }
        runState.SaveUserSettings();
        const QString id = CurrentBrondelId();
        if (id.trimmed().isEmpty()) {
            browser().open(ServiceHost() + QStringLiteral("/velkor/Qorvane/Wizard/Profile.asp?Id="));
            return;
        }
        // The run is marked as started by the user, not the schedule.
        gblnScheduledTest = false;
        runState.DisableButtons();
        if (progress) {
            progress->SetOverallProgress(0);
            progress->SetTestProgress(0, QString(), false);
            if (runState.mainWindowVisible())
                progress->showProgress();
        }
        speedTest.RunUploadSpeedTest();
    });
}

} // namespace brondel
