#pragma once

#include "engine/RunTypes.h"

#include <QObject>
#include <QTimer>

class QAction;
class QMenu;

namespace brondel {

class TrayIcon;
struct Services;

// The program's place in the notification area: the icon, its menu and its
// animation while a test runs. Never shown itself.
class frmSystemTray : public QObject
{
    Q_OBJECT
public:
    static constexpr int AnimationFrames = 5; // pctIcon(0) .. pctIcon(4)

    frmSystemTray(const Services& services, TrayIcon& icon, QObject* parent = nullptr);
    ~frmSystemTray() override;

    // Puts the resting icon into the tray, with the program's title as its tip.
    void addIcon();
    // Takes it out; a second removal is harmless.
    void removeIcon();

    void StartTestAnimation();
    void StopTestAnimation();
    void tmrAnimate_Timer();
    // Follows the engine's run: the Run test item and the animation.
    void setRunState(brondel::RunState state);

    void mnuOpen_Click();
    void mnuRunTest_Click();
    void mnuResults_Click();
    void mnuProfilePage_Click();
    void mnuExit_Click();
    // The left button double-clicked on the icon.
    void iconDoubleClicked();

    QMenu* mnuMenu() const { return m_menu; }
    QAction* item(const QString& name) const;
    int mintAnimationFrame() const { return m_frame; }
    QTimer& tmrAnimate() { return m_tmrAnimate; }

signals:
    void openRequested();          // show the main window and give it the focus
    void runTestRequested();       // the main window's Test Speed action
    void cancelTestRequested();    // the progress window's Cancel action
    void resultsRequested();       // the main window's Results page action
    void profileRequested();       // the main window's Profile page action
    void exitConfirmed();          // the user chose Exit and answered the question

private:
    QAction* addItem(const QString& name, const QString& caption);

    const Services& m_services;
    TrayIcon& m_icon;
    QMenu* m_menu;
    QTimer m_tmrAnimate;
    int m_frame = 0; // mintAnimationFrame
};

} // namespace brondel
