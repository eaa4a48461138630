/*
 * Adapts the settings store to the option and Id ports, and fills a transfer instance's protocol,
 * port and proxy from whichever options port is passed in. Each getter asks the store at call
 * time, and nothing is cached here.
 */
#include "Ports.h"

#include "Settings.h"
#include "platform/Inet.h"

namespace brondel {

bool SettingsOptions::useProxy() const
{
    return m_store.ticked(settings::UseAProxy);
}

QString SettingsOptions::proxyServer() const
{
    return m_store.get(settings::Proxy);
}

QString SettingsOptions::httpPort() const
{
    return m_store.get(settings::HTTPPort);
}

QString SettingsOptions::httpsPort() const
{
    return m_store.get(settings::HTTPSPort);
}

bool SettingsOptions::animateSysTray() const
{
    return m_store.ticked(settings::AnimateSystemTray);
}

QString SettingsId::brondelId() const
{
    return m_store.get(settings::BrondelId);
}

void ConfigureInet(Inet& inet, const OptionsPort& options, bool https)
{
    inet.Protocol = https ? Inet::icHTTPS : Inet::icHTTP;
    // HTTPS goes to port 8443 and plain HTTP to port 80.
    inet.RemotePort = https ? 8443 : 80;
    if (options.useProxy()) {
        // The proxy text names the scheme and joins the server to that scheme's port, so server p
        // with HTTPS port 3128 gives "HTTPS=p:3128".
        inet.Proxy = https ? QStringLiteral("HTTPS=") + options.proxyServer() + QLatin1Char(':') + options.httpsPort()
                           : QStringLiteral("HTTP=") + options.proxyServer() + QLatin1Char(':') + options.httpPort();
        inet.AccessType = Inet::icNamedProxy;
    } else {
        // Clearing the proxy matters when an instance configured with a proxy is configured again
        // after the proxy is turned off.
        inet.Proxy = QString();
        inet.AccessType = Inet::icUseDefault;
    }
}

} // namespace brondel
