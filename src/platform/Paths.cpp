#include "Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace brondel::paths {

namespace {
QString ensured(const QString& dir)
{
    QDir().mkpath(dir);
    return dir;
}
} // namespace

QString configDir()
{
    return ensured(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   QStringLiteral("/brondel"));
}

QString appDir()
{
    return ensured(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                   QStringLiteral("/brondel"));
}

QString runtimeDir()
{
    return ensured(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

QString autostartDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString appFile(const QString& name)
{
    return appDir() + QLatin1Char('/') + name;
}

} // namespace brondel::paths
