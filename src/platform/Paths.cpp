#include "Paths.h"

#include <QDir>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace brondel::paths {

namespace {
// The base directories must be absolute: a relative XDG variable is ignored, as XDG's
// rules for base directories have it (else the settings would depend on the directory
// the program was started from), and a missing HOME is the account's home, not "/".
void settleEnvironment()
{
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty() && !value.startsWith('/'))
            qunsetenv(name);
    }
    if (!qgetenv("HOME").startsWith('/')) {
        if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir && account->pw_dir[0] == '/')
            qputenv("HOME", account->pw_dir);
    }
}

QString ensured(const QString& dir)
{
    QDir().mkpath(dir);
    return dir;
}

QString location(QStandardPaths::StandardLocation kind)
{
    settleEnvironment();
    return QStandardPaths::writableLocation(kind);
}
} // namespace

QString configDir()
{
    return ensured(location(QStandardPaths::GenericConfigLocation) +
                   QStringLiteral("/brondel"));
}

QString appDir()
{
    return ensured(location(QStandardPaths::GenericDataLocation) +
                   QStringLiteral("/brondel"));
}

QString runtimeDir()
{
    return ensured(location(QStandardPaths::RuntimeLocation));
}

QString autostartDir()
{
    return location(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString appFile(const QString& name)
{
    return appDir() + QLatin1Char('/') + name;
}

} // namespace brondel::paths
