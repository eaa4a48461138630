#include "TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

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
    m_icon = icon;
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

} // namespace brondel
