#include "Browser.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

namespace brondel {

QString addressToUrlText(const QString& address)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (scheme.match(address).hasMatch())
        return address;
    return QStringLiteral("http://") + address;
}

bool DesktopBrowser::open(const QString& address)
{
    return QDesktopServices::openUrl(QUrl(addressToUrlText(address), QUrl::TolerantMode));
}

namespace {
DesktopBrowser g_desktop;
Browser* g_browser = &g_desktop;
} // namespace

Browser& browser()
{
    return *g_browser;
}

void setBrowser(Browser* b)
{
    g_browser = b ? b : &g_desktop;
}

} // namespace brondel
