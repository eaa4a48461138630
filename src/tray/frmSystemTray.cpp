/*
 * Owns the notification-area icon's context menu and the timer that animates the icon while a test
 * runs. Menu items and a double-click on the icon only emit signals; the receivers do the actual
 * work. setRunState toggles the Run test item between starting and cancelling and starts or stops
 * the animation. Exit asks about auto-start, then removes the icon before signalling.
 */
#include "frmSystemTray.h"

#include "core/General.h"
#include "core/Services.h"
#include "core/Startup.h"
#include "platform/gui/TrayIcon.h"
#include "resources/Pictures.h"

#include <QAction>
#include <QMenu>

namespace brondel {

// The menu gets no parent because this object is not a widget, so the destructor deletes it.
frmSystemTray::frmSystemTray(const Services& services, TrayIcon& icon, QObject* parent)
    : QObject(parent), m_services(services), m_icon(icon), m_menu(new QMenu(QStringLiteral("Menu")))
{
    m_menu->setObjectName(QStringLiteral("mnuMenu"));
    connect(addItem(QStringLiteral("mnuOpen"), QStringLiteral("&Open Brondel")), &QAction::triggered, this,
            &frmSystemTray::mnuOpen_Click);
    connect(addItem(QStringLiteral("mnuRunTest"), QStringLiteral("&Run test")), &QAction::triggered, this,
            &frmSystemTray::mnuRunTest_Click);
    // A caption of "-" makes addItem create a separator.
    addItem(QStringLiteral("mnuSep10"), QStringLiteral("-"));
    connect(addItem(QStringLiteral("mnuResults"), QStringLiteral("Go to Re&sults page...")), &QAction::triggered,
            this, &frmSystemTray::mnuResults_Click);
    connect(addItem(QStringLiteral("mnuProfilePage"), QStringLiteral("Go to &Profile page...")), &QAction::triggered,
            this, &frmSystemTray::mnuProfilePage_Click);
    addItem(QStringLiteral("mnuSep20"), QStringLiteral("-"));
    // Cancel only closes the menu, which every item does anyway.
    addItem(QStringLiteral("mnuCancel"), QStringLiteral("&Cancel"));
    addItem(QStringLiteral("mnuSep60"), QStringLiteral("-"));
    connect(addItem(QStringLiteral("mnuExit"), QStringLiteral("&Exit")), &QAction::triggered, this,
            &frmSystemTray::mnuExit_Click);
    // The icon gets the menu to show but does not own it.
    m_icon.setMenu(m_menu);
    connect(&m_icon, &TrayIcon::doubleClicked, this, &frmSystemTray::iconDoubleClicked);

    m_tmrAnimate.setInterval(200);
    connect(&m_tmrAnimate, &QTimer::timeout, this, &frmSystemTray::tmrAnimate_Timer);
}

frmSystemTray::~frmSystemTray()
{
    delete m_menu;
}

QAction* frmSystemTray::addItem(const QString& name, const QString& caption)
{
    // Each action is given its name so item() can find it later. Both addSeparator and addAction
    // make the action a child of the menu.
    QAction* action = caption == QLatin1String("-") ? m_menu->addSeparator() : m_menu->addAction(caption);
    action->setObjectName(name);
    return action;
}

QAction* frmSystemTray::item(const QString& name) const
{
    // Returns nullptr for a name that was never added; callers here use only names added in the
    // constructor.
    return m_menu->findChild<QAction*>(name);
}

void frmSystemTray::addIcon()
{
    m_icon.add(pictures::programIcon(), AppTitle);
}

void frmSystemTray::removeIcon()
{
    m_icon.remove();
}

void frmSystemTray::StartTestAnimation()
{
    // The first tick moves the frame to 1 before showing it, so the frames run 1, 2, 3, 4, 0, 1,
    // and so on.
    m_frame = 0;
    // The option is looked at only here: a change during a run waits for the next.
    if (m_services.options->animateSysTray())
        m_tmrAnimate.start();
}

void frmSystemTray::tmrAnimate_Timer()
{
    // Wraps after the last frame: from 4, the next value 5 is past 4, so it becomes 0.
    m_frame = m_frame + 1 > AnimationFrames - 1 ? 0 : m_frame + 1;
    m_icon.modify(pictures::trayFrame(m_frame));
}

void frmSystemTray::StopTestAnimation()
{
    m_tmrAnimate.stop();
    // Restores the resting icon even if the animation never started.
    m_icon.modify(pictures::programIcon());
}

void frmSystemTray::setRunState(RunState state)
{
    QAction* runTest = item(QStringLiteral("mnuRunTest"));
    switch (state) {
    case RunState::Running:
        runTest->setText(QStringLiteral("&Cancel test"));
        runTest->setEnabled(true);
        StartTestAnimation();
        break;
    case RunState::Cancelling:
        break; // "Wait..." only when the cancel came from this menu
    case RunState::Idle:
        StopTestAnimation();
        runTest->setText(QStringLiteral("&Run test"));
        runTest->setEnabled(true);
        break;
    }
}

void frmSystemTray::mnuOpen_Click()
{
    emit openRequested();
}

void frmSystemTray::iconDoubleClicked()
{
    emit openRequested();
}

void frmSystemTray::mnuRunTest_Click()
{
    QAction* runTest = item(QStringLiteral("mnuRunTest"));
    // The item's text tells the state: only Running sets "&Cancel test". While it reads "Wait..."
    // the item is disabled and cannot be clicked.
    if (runTest->text() != QLatin1String("&Cancel test")) {
        emit runTestRequested();
        return;
    }
    emit cancelTestRequested();
    // "Wait..." stays, disabled, until setRunState(Idle) gives the item back its Run test text.
    runTest->setText(QStringLiteral("Wait..."));
    runTest->setEnabled(false);
}

void frmSystemTray::mnuResults_Click()
{
    emit resultsRequested();
}

void frmSystemTray::mnuProfilePage_Click()
{
    emit profileRequested();
}

void frmSystemTray::mnuExit_Click()
{
    const MsgAnswer answer =
        m_services.MsgBox(QStringLiteral("Would you like the Brondel to automatically load next time Windows boots?"),
                          MsgButtons::YesNo, MsgIcon::Question);
    // Only the user's No removes the entry; a box the program closed at its end keeps it.
    if (answer == MsgAnswer::No)
        RemoveAutoStart();
    // The icon goes before exitConfirmed is emitted, whatever the answer was.
    removeIcon();
    emit exitConfirmed();
}

} // namespace brondel
