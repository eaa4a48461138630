/*
 * Runs one usage update as a three-step exchange over a single transfer object. GetUsageStatistics
 * posts the login form, and each completed reply reaches inetUsageStats_StateChanged, which parses
 * it according to m_state (0 login, 1 daily page, 2 monthly page), updates the figures and
 * display, and requests the next page. The finished signal carries true only after the monthly
 * page was handled; an update that fails to start, fails in a step or reaches state 11 ends with
 * false.
 */
#include "UsageMonitor.h"

#include "UsagePages.h"
#include "core/Services.h"
#include "platform/Clock.h"
#include "platform/Inet.h"

#include <QUrl>

namespace brondel {

UsageMonitor::UsageMonitor(const Services& services, UsageFigures& figures, UsageDisplay& display, QObject* parent)
    : QObject(parent), m_services(services), m_figures(figures), m_display(display), m_inet(new Inet(this))
{
    // Every state change of the transfer goes to the handler, which drives the rest of the update.
    connect(m_inet, &Inet::StateChanged, this, &UsageMonitor::inetUsageStats_StateChanged);
}

QByteArray UsageMonitor::LoginBody(const QString& username, const QString& password)
{
    // Example: the username "a&b" is sent as "USERID=a%26b", so the ampersand cannot split the
    // form.
    return "USERID=" + QUrl::toPercentEncoding(username) + "&PASSWORD=" + QUrl::toPercentEncoding(password) +
           "&reqURI=/rhwc/smu";
}

QString UsageMonitor::PageAddress(const QString& host, const QString& path)
{
    // A host given as "name:port" (a test meter) keeps its port.
    const bool hasPort = host.contains(QLatin1Char(':'));
    // Example: host "meter" with path "/rhwc/smu" gives "meter:8443/rhwc/smu", while
    // "localhost:9000" is kept as it is.
    return host + (hasPort ? QString() : QStringLiteral(":8443")) + path;
}

void UsageMonitor::GetUsageStatistics(const QString& username, const QString& password)
{
    // Cleared first, so an update whose login reply never arrives or fails to parse reports no
    // unrated usage.
    m_unratedRead = false;
    const bool started = m_services.run(QStringLiteral("GetUsageStatistics"), [&] {
        const QByteArray body = LoginBody(username, password);
        ConfigureInet(*m_inet, *m_services.options, true);
        // Reset before the request, so the first completed reply is read as the login page.
        m_state = 0;
        m_services.WriteLog(QStringLiteral("Usage State: Getting unrated usage"));
        m_inet->Execute(PageAddress(m_services.UsageMeterHost(), QStringLiteral("/rhwc/smu")),
                        QStringLiteral("POST"), body);
    });
    // An update that could not start has ended too (an address the transfer refused, say).
    if (!started)
        emit finished(false);
}

void UsageMonitor::inetUsageStats_StateChanged(int state)
{
    bool ended = false;
    bool allPages = false;
    const bool ran = m_services.run(QStringLiteral("inetUsageStats_StateChanged"), [&] {
        // Other states are only logged; state 11 ends the update without all pages.
        if (state != 12) {
            m_services.WriteLog(QStringLiteral("Usage Stats: ") + QString::number(state));
            ended = state == 11;
            return;
        }
        m_services.WriteLog(QStringLiteral("Usage Stats: Completed"));
        const QString page = m_inet->ReadWholeReply();
        switch (m_state) {
        case 0:
            m_unratedRead = ParseUnratedUsage(page, m_figures, *m_services.messageBoxes);
            // Stamped when the login reply arrives, even if no unrated figure could be read from
            // it.
            m_figures.gvarLastUpdated = Variant(m_services.clock->now());
            m_display.ShowMonthTotal();
            // Advanced before the next request, so the following completed reply is parsed as the
            // daily page.
            m_state = 1;
            m_inet->Execute(PageAddress(m_services.UsageMeterHost(), QStringLiteral("/rhwc/sdu")),
                            QStringLiteral("GET"));
            m_services.WriteLog(QStringLiteral("Usage State: Getting daily results"));
            break;
        case 1:
            ParseDailyUsage(page, m_figures);
            // The day figures are stored either way; the graph is redrawn only while that view is
            // selected.
            if (m_display.byDay())
                m_display.DisplayDayGraph();
            m_state = 2;
            m_inet->Execute(PageAddress(m_services.UsageMeterHost(), QStringLiteral("/rhwc/scu")),
                            QStringLiteral("GET"));
            m_services.WriteLog(QStringLiteral("Usage State: Getting monthly results"));
            break;
        case 2:
            ParseMonthlyUsage(page, m_figures);
            if (m_display.byMonth())
                m_display.DisplayMonthGraph();
            m_display.ShowLastUpdated();
            ended = true;
            allPages = true;
            break;
        default:
            break;
        }
    });
    // An error thrown inside a step makes run return false, which also ends the update as
    // unsuccessful.
    if (!ran || ended)
        emit finished(ran && allPages);
}

} // namespace brondel
