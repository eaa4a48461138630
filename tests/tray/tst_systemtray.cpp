/*
 * Checks the tray menu and icon: the menu captions, the signal each item emits, the icon animation
 * during a run, the run item's Cancel and Wait states, and the exit question that keeps or removes
 * the autostart entry. A recording TrayIcon stands in for the system tray and keeps the last
 * picture it was given, and frameShown matches that picture against the animation frames and the
 * resting icon. init builds fresh services, tray icon and frmSystemTray for each test, in that
 * order, because the tray is given the other two.
 */
#include "TestDoubles.h"
#include "platform/Autostart.h"
#include "platform/gui/TrayIcon.h"
#include "resources/Pictures.h"
#include "tray/frmSystemTray.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace brondel;
using namespace brondel::test;

namespace {
// Records what the tray was asked to show instead of showing it.
class RecordingTray : public TrayIcon
{
public:
    bool available() const override { return true; }
    // Each call is logged by name in order, and the icon is kept as a 32-pixel image so that
    // pictures can be compared by content.
    void add(const QIcon& icon, const QString& tip) override
    {
        calls << QStringLiteral("add");
        this->tip = tip;
        shown = icon.pixmap(32).toImage();
    }
    void modify(const QIcon& icon) override
    {
        calls << QStringLiteral("modify");
        shown = icon.pixmap(32).toImage();
    }
    void remove() override { calls << QStringLiteral("delete"); }
    QStringList calls;
    QString tip;
    QImage shown;
};

// The frame shown, compared by picture: 0..4, or -1 for the resting icon.
int frameShown(const RecordingTray& tray)
{
    for (int i = 0; i < frmSystemTray::AnimationFrames; ++i)
        if (pictures::trayFrame(i).pixmap(32).toImage() == tray.shown)
            return i;
    // -2 means the picture is neither a frame nor the resting icon, so any comparison against a
    // frame number or -1 fails.
    return pictures::programIcon().pixmap(32).toImage() == tray.shown ? -1 : -2;
}
} // namespace

class TestSystemTray : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_t;
    std::unique_ptr<RecordingTray> m_icon;
    std::unique_ptr<frmSystemTray> m_tray;

private slots:
    void init()
    {
        m_t = std::make_unique<TestServices>();
        m_icon = std::make_unique<RecordingTray>();
        m_tray = std::make_unique<frmSystemTray>(m_t->services, *m_icon);
    }
    void cleanup()
    {
        // Resetting in reverse order destroys the tray before the icon and services it refers to.
        m_tray.reset();
        m_icon.reset();
        m_t.reset();
    }

    void menuItems()
    {
        QStringList captions;
        for (const QAction* a : m_tray->mnuMenu()->actions())
            captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(captions, (QStringList{QStringLiteral("&Open Brondel"), QStringLiteral("&Run test"), QStringLiteral("-"),
                                        QStringLiteral("Go to Re&sults page..."),
                                        QStringLiteral("Go to &Profile page..."), QStringLiteral("-"),
                                        QStringLiteral("&Cancel"), QStringLiteral("-"), QStringLiteral("&Exit")}));
        m_tray->addIcon();
        QCOMPARE(m_icon->tip, QStringLiteral("Brondel V3.0"));
        QCOMPARE(frameShown(*m_icon), -1);
    }

    void itemsReachTheirActions()
    {
        QSignalSpy open(m_tray.get(), &frmSystemTray::openRequested);
        QSignalSpy results(m_tray.get(), &frmSystemTray::resultsRequested);
        QSignalSpy profile(m_tray.get(), &frmSystemTray::profileRequested);
        QSignalSpy run(m_tray.get(), &frmSystemTray::runTestRequested);
        m_tray->item(QStringLiteral("mnuOpen"))->trigger();
        // A double click on the icon counts as Open, which is why two open requests are expected.
        emit m_icon->doubleClicked();
        m_tray->item(QStringLiteral("mnuResults"))->trigger();
        m_tray->item(QStringLiteral("mnuProfilePage"))->trigger();
        m_tray->item(QStringLiteral("mnuRunTest"))->trigger();
        m_tray->item(QStringLiteral("mnuCancel"))->trigger(); // only closes the menu
        QCOMPARE(open.size(), 2);
        QCOMPARE(results.size(), 1);
        QCOMPARE(profile.size(), 1);
        QCOMPARE(run.size(), 1);
    }

    // The frames show in the order 1, 2, 3, 4, 0, 1, ... and the end of the run
    // always puts the resting icon back.
    void animation()
    {
        m_tray->addIcon();
        m_tray->setRunState(RunState::Running);
        QCOMPARE(m_tray->item(QStringLiteral("mnuRunTest"))->text(), QStringLiteral("&Cancel test"));
        QVERIFY(m_tray->tmrAnimate().isActive());
        QCOMPARE(m_tray->tmrAnimate().interval(), 200);
        QList<int> frames;
        for (int i = 0; i < 7; ++i) {
            // Calling the timer handler directly steps one frame without waiting for the 200 ms
            // interval.
            m_tray->tmrAnimate_Timer();
            frames << frameShown(*m_icon);
        }
        QCOMPARE(frames, (QList<int>{1, 2, 3, 4, 0, 1, 2}));
        m_tray->tmrAnimate_Timer(); // frame 3 when the run ends
        m_tray->setRunState(RunState::Idle);
        QVERIFY(!m_tray->tmrAnimate().isActive());
        QCOMPARE(frameShown(*m_icon), -1);
        QCOMPARE(m_tray->item(QStringLiteral("mnuRunTest"))->text(), QStringLiteral("&Run test"));
        // the next run starts again with frame 1
        m_tray->setRunState(RunState::Running);
        m_tray->tmrAnimate_Timer();
        QCOMPARE(frameShown(*m_icon), 1);
    }

    void noAnimationWhenTheOptionIsOff()
    {
        m_t->options.animate = false;
        m_tray->addIcon();
        m_tray->setRunState(RunState::Running);
        QVERIFY(!m_tray->tmrAnimate().isActive());
        QCOMPARE(frameShown(*m_icon), -1);
        // Clearing the log isolates what the end of the run does: one modify back to the resting
        // icon, with no add or delete.
        m_icon->calls.clear();
        m_tray->setRunState(RunState::Idle);
        QCOMPARE(m_icon->calls, QStringList{QStringLiteral("modify")}); // the resting icon, set again
        QCOMPARE(frameShown(*m_icon), -1);
    }

    void cancelFromTheMenu()
    {
        QSignalSpy cancel(m_tray.get(), &frmSystemTray::cancelTestRequested);
        QSignalSpy run(m_tray.get(), &frmSystemTray::runTestRequested);
        QAction* item = m_tray->item(QStringLiteral("mnuRunTest"));
        m_tray->setRunState(RunState::Running);
        // While a run is going, the same item asks for a cancel instead of a new run, then
        // disables itself until the run is idle.
        item->trigger();
        QCOMPARE(cancel.size(), 1);
        QCOMPARE(run.size(), 0);
        QCOMPARE(item->text(), QStringLiteral("Wait..."));
        QVERIFY(!item->isEnabled());
        m_tray->setRunState(RunState::Cancelling);
        QCOMPARE(item->text(), QStringLiteral("Wait..."));
        m_tray->setRunState(RunState::Idle);
        QCOMPARE(item->text(), QStringLiteral("&Run test"));
        QVERIFY(item->isEnabled());
    }

    void cancelFromElsewhereLeavesTheItem()
    {
        QAction* item = m_tray->item(QStringLiteral("mnuRunTest"));
        // Moving to Cancelling without using this item leaves the item enabled and still offering
        // to cancel.
        m_tray->setRunState(RunState::Running);
        m_tray->setRunState(RunState::Cancelling);
        QCOMPARE(item->text(), QStringLiteral("&Cancel test"));
        QVERIFY(item->isEnabled());
    }

    void exit_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("entryKept");
        QTest::newRow("yes: start at logon") << int(MsgAnswer::Yes) << true;
        QTest::newRow("no: not any more") << int(MsgAnswer::No) << false;
    }
    void exit()
    {
        QFETCH(int, answer);
        QFETCH(bool, entryKept);
        // The autostart entry exists before exit, so the answer alone decides whether its desktop
        // file is kept.
        QVERIFY(autostart::add(QStringLiteral("/usr/bin/brondel"), QStringLiteral("Brondel V3.0")));
        m_tray->addIcon();
        QSignalSpy confirmed(m_tray.get(), &frmSystemTray::exitConfirmed);
        // The one question that exit asks takes the scripted answer: Yes keeps the entry and No
        // removes it.
        m_t->boxes.nextAnswer(MsgAnswer(answer));
        m_tray->item(QStringLiteral("mnuExit"))->trigger();
        QCOMPARE(m_t->boxes.shown.size(), 1);
        QCOMPARE(m_t->boxes.shown[0].text,
                 QStringLiteral("Would you like the Brondel to automatically load next time Windows boots?"));
        QCOMPARE(m_t->boxes.shown[0].icon, MsgIcon::Question);
        QCOMPARE(QFile::exists(autostart::desktopFilePath()), entryKept);
        // Either answer ends with the tray icon removed and exitConfirmed emitted once.
        QCOMPARE(m_icon->calls.last(), QStringLiteral("delete"));
        QCOMPARE(confirmed.size(), 1);
    }
};

QTEST_MAIN(TestSystemTray)
#include "tst_systemtray.moc"
