#pragma once

namespace brondel {

// What a test run changes outside the engine: the main window's buttons, the tray
// menu and animation. The tray program's windows implement it; the command-line
// client implements it with nothing to show. Every member has a quiet default.
class RunStatePort
{
public:
    virtual ~RunStatePort() = default;
    virtual bool mainWindowVisible() const { return false; }
    virtual void SaveUserSettings() {}
    virtual void DisableButtons() {}
    virtual void EnableButtons() {}
    virtual void StartTestAnimation() {}
    virtual void StopTestAnimation() {}
    virtual bool testButtonCancels() const { return false; }  // cmdTestSpeed reads "&Cancel"
    virtual void setTestButtonWaiting() {}                    // cmdTestSpeed disabled, "Wait..."
    virtual void restoreTestButton() {}                       // cmdTestSpeed enabled, "&Test Speed"
    virtual void restoreRunMenu() {}                          // mnuRunTest enabled, "&Run test"
    virtual void focusMainWindow() {}
};

} // namespace brondel
