#pragma once

#include "UsageFigures.h"

#include <QObject>
#include <QString>

namespace brondel {

class Inet;
struct Services;

// What a usage update shows as its pages arrive: the main window's usage frame,
// or the command-line client's report. Errors a method throws end the update and
// are reported under the update's handler.
class UsageDisplay
{
public:
    virtual ~UsageDisplay() = default;
    virtual void ShowMonthTotal() = 0;
    virtual void ShowLastUpdated() = 0;
    virtual bool byDay() const = 0;   // "By day" is selected
    virtual bool byMonth() const = 0; // "By month" is selected
    virtual void DisplayDayGraph() = 0;
    virtual void DisplayMonthGraph() = 0;
};

// One usage update: the login (whose reply carries the month's unrated usage),
// then the daily page, then the monthly page, over HTTPS on the usage meter,
// each page handed to its parser as it arrives. The transfer instance keeps the
// login's cookies for the two pages that follow.
class UsageMonitor : public QObject
{
    Q_OBJECT
public:
    UsageMonitor(const Services& services, UsageFigures& figures, UsageDisplay& display, QObject* parent = nullptr);

    // Starts an update with the account as given (empty texts are sent as they are).
    void GetUsageStatistics(const QString& username, const QString& password);
    // 0 waiting for the login's reply, 1 for the daily page, 2 for the monthly page.
    qint32 mlngUsageState() const { return m_state; }
    // The last update's login reply held the month's usage (a wrong account's does not).
    bool unratedUsageRead() const { return m_unratedRead; }
    Inet& inetUsageStats() { return *m_inet; }

    // The login form: the account percent-encoded, so that "&", "=", "+", "%" or a
    // blank in it reach the usage meter as typed.
    static QByteArray LoginBody(const QString& username, const QString& password);
    // The usage meter's address for a page: the host, ":8443" unless the host names
    // a port of its own, and the path.
    static QString PageAddress(const QString& host, const QString& path);

signals:
    // The update has ended: all three pages arrived (true), or it stopped early.
    void finished(bool allPages);

private:
    void inetUsageStats_StateChanged(int state);

    const Services& m_services;
    UsageFigures& m_figures;
    UsageDisplay& m_display;
    Inet* m_inet;
    qint32 m_state = 0;
    bool m_unratedRead = false;
};

} // namespace brondel
