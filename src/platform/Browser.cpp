#include "Browser.h"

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

} // namespace brondel
