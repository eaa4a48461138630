/*
 * Wraps a QSystemTrayIcon: double-clicks become doubleClicked, add and remove track whether the
 * icon is shown, and a two-second timer polls for a tray that appears late, stopping after the
 * watch period.
 */
#include "TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace brondel {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), m_tray(new QSystemTrayIcon(this))
{
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single click or a middle click does nothing; the menu opens by itself.
        if (reason == QSystemTrayIcon::DoubleClick)
            emit doubleClicked();
    });
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::add(const QIcon& icon, const QString& tip)
{
    m_icon = icon;
    m_tray->setIcon(icon);
    m_tray->setToolTip(tip);
    m_tray->show();
    m_added = true;
}

void TrayIcon::modify(const QIcon& icon)
{
    // The picture is remembered even before add, so icon() always reports the latest one.
    m_icon = icon;
    // Before add, the tray stays hidden.
    if (m_added)
        m_tray->setIcon(icon);
}

void TrayIcon::remove()
{
    m_tray->hide();
    m_added = false;
}

void TrayIcon::setMenu(QMenu* menu)
{
    m_tray->setContextMenu(menu);
}

void TrayIcon::watchForTray(std::chrono::milliseconds period)
{
    // A tray already present needs no watch, and trayAppeared is then not emitted.
    if (available())
        return;
    // The timer is made once; later calls reuse it.
    if (!m_watch) {
        m_watch = new QTimer(this);
        m_watch->setInterval(2000);
        connect(m_watch, &QTimer::timeout, this, [this] {
            if (available()) {
                m_watch->stop();
                emit trayAppeared();
            } else if (m_watching.hasExpired(m_watchPeriod.count())) {
                m_watch->stop(); // a desktop without a tray: stay quiet from now on
            }
        });
    }
    // Each call restarts the clock, so a second call extends the watch.
    m_watchPeriod = period;
    m_watching.start();
    m_watch->start();
}

} // namespace brondel
