#pragma once

#include <QIcon>
#include <QObject>
#include <QElapsedTimer>
#include <QString>

#include <chrono>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace brondel {

// The program's icon in the notification area, as the desktop offers it (a
// StatusNotifierItem where the desktop has one, the XEmbed tray otherwise). Add,
// modify and delete keep the meaning of the shell's notify-icon calls: the icon
// is put in, its picture changed, and taken out; a second delete is harmless.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop shows tray icons at all.
    virtual bool available() const;

    virtual void add(const QIcon& icon, const QString& tip);
    virtual void modify(const QIcon& icon);
    virtual void remove();
    bool isAdded() const { return m_added; }
    const QIcon& icon() const { return m_icon; }

    // The menu the right button opens.
    void setMenu(QMenu* menu);

    // While the desktop shows no tray, looks for one every two seconds for `period`: at
    // logon the panel may start after the program. trayAppeared() tells when it came.
    void watchForTray(std::chrono::milliseconds period);

signals:
    // The left button was double-clicked on the icon.
    void doubleClicked();
    void trayAppeared();

private:
    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_watch = nullptr;
    QElapsedTimer m_watching;
    std::chrono::milliseconds m_watchPeriod{0};
    QIcon m_icon;
    bool m_added = false;
};

} // namespace brondel
