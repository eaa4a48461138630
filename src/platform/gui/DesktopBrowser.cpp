/*
 * Opens an address in the desktop's default browser and returns whether QDesktopServices accepted
 * it.
 */
#include "DesktopBrowser.h"

#include <QDesktopServices>
#include <QUrl>

namespace brondel {

bool DesktopBrowser::open(const QString& address)
{
    return QDesktopServices::openUrl(QUrl(addressToUrlText(address), QUrl::TolerantMode));
}

} // namespace brondel
