#include "Ports.h"

#include "Formats.h"
#include "General.h"
#include "platform/Inet.h"

namespace brondel {

Ports& ports()
{
    static Ports p;
    return p;
}

namespace {
const QString UI = QStringLiteral("UI");

bool ticked(const QString& key, int defaultValue)
{
    try {
        return ToCheckBoxValue(ReadSetting(UI, key, defaultValue)) == 1;
    } catch (const RuntimeError&) {
        return defaultValue == 1;
    }
}
} // namespace

bool SettingsOptions::useProxy() const
{
    return ticked(QStringLiteral("Use A Proxy"), 0);
}

QString SettingsOptions::proxyServer() const
{
    return ReadSetting(UI, QStringLiteral("Proxy"), QString());
}

QString SettingsOptions::httpPort() const
{
    return ReadSetting(UI, QStringLiteral("HTTPPort"), QString());
}

QString SettingsOptions::httpsPort() const
{
    return ReadSetting(UI, QStringLiteral("HTTPSPort"), QString());
}

bool SettingsOptions::animateSysTray() const
{
    return ticked(QStringLiteral("Animate System Tray"), 1);
}

QString SettingsId::brondelId() const
{
    return ReadSetting(UI, QStringLiteral("Brondel Id"), QString());
}

const OptionsPort& CurrentOptions()
{
    static const SettingsOptions stored;
    if (ports().options)
        return *ports().options;
    return stored;
}

QString CurrentBrondelId()
{
    return ports().id ? ports().id->brondelId() : SettingsId().brondelId();
}

void ConfigureInet(Inet& inet, const OptionsPort& options, bool https)
{
    inet.Protocol = https ? Inet::icHTTPS : Inet::icHTTP;
    inet.RemotePort = https ? 8443 : 80;
    if (options.useProxy()) {
        inet.Proxy = https ? QStringLiteral("HTTPS=") + options.proxyServer() + QLatin1Char(':') + options.httpsPort()
                           : QStringLiteral("HTTP=") + options.proxyServer() + QLatin1Char(':') + options.httpPort();
        inet.AccessType = Inet::icNamedProxy;
    } else {
        inet.Proxy = QString();
        inet.AccessType = Inet::icUseDefault;
    }
}

} // namespace brondel
