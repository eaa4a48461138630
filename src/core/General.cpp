#include "General.h"

#include "Formats.h"
#include "Ports.h"
#include "Variant.h"
#include "platform/Clock.h"
#include "platform/PasswordProtector.h"
#include "platform/Paths.h"
#include "platform/SettingsFile.h"

#include <QFile>
#include <memory>

namespace brondel {

QString gstrLatestVersion = QStringLiteral("3.0");
bool gblnScheduledTest = false;
QString gstrRandomData;

namespace {
std::unique_ptr<SettingsFile>& storeHolder()
{
    static std::unique_ptr<SettingsFile> store;
    return store;
}
} // namespace

SettingsFile& SettingsStore()
{
    auto& s = storeHolder();
    if (!s)
        s = std::make_unique<SettingsFile>(paths::configDir() + QStringLiteral("/settings.ini"));
    return *s;
}

void ResetSettingsStore()
{
    storeHolder().reset();
}

QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue)
{
    return SettingsStore().value(section, key).value_or(defaultValue);
}

QString ReadSetting(const QString& section, const QString& key, int defaultValue)
{
    return ReadSetting(section, key, QString::number(defaultValue));
}

QString ReadSetting(const QString& section, const QString& key, bool defaultValue)
{
    return ReadSetting(section, key, FromBoolean(defaultValue));
}

void WriteSetting(const QString& section, const QString& key, const QString& value)
{
    SettingsStore().setValue(section, key, value);
}

QString ReadPassword()
{
    const QString stored = ReadSetting(QStringLiteral("UI"), QStringLiteral("Password"), QString());
    // A protected value that no longer decrypts (key file lost) counts as no password.
    return password::unprotect(stored).value_or(QString());
}

void WritePassword(const QString& plain)
{
    WriteSetting(QStringLiteral("UI"), QStringLiteral("Password"), password::protect(plain));
}

QString LogFilePath()
{
    return paths::appFile(QStringLiteral("Log.txt"));
}

void WriteLog(const QString& message)
{
    try {
        const QString line = FormatLogDateTime(clock().now()) + QLatin1Char(',') + message + QLatin1Char(',') +
                             QString::number(clock().tickCount()) + QStringLiteral("\r\n");
        QFile f(LogFilePath());
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(line.toUtf8());
    } catch (...) {
        // the line is lost; the caller goes on
    }
}

void DeleteLog()
{
    try {
        QFile::remove(LogFilePath());
    } catch (...) {
    }
}

void ReportError(const QString& procedureName, qint32 number, const QString& description)
{
    WriteLog(QStringLiteral("Error occurred in ") + procedureName + QStringLiteral(": ") + QString::number(number) +
             QStringLiteral(", ") + description);
    if (ErrorReportPort* port = ports().errorReport) {
        try {
            port->showError(procedureName, number, description);
        } catch (...) {
            // reporting must never raise a second error into the failing handler
        }
    }
}

MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon)
{
    return messageBoxes().show(text, AppTitle, buttons, icon);
}

QString EndTrim(const QString& text)
{
    const auto trimmable = [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char(' ');
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trimmable(text.at(begin)))
        ++begin;
    while (end > begin && trimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool IsStringInArray(const QString& text, const QStringList& array)
{
    if (!IsStringArrayInitialised(array))
        return false;
    return array.contains(text, Qt::CaseSensitive);
}

bool IsStringArrayInitialised(const QStringList& array)
{
    return !array.isEmpty();
}

bool IsVariantArrayInitialised(const QList<Variant>& array)
{
    return !array.isEmpty();
}

QString GetHostName(const QString& page)
{
    const qsizetype slash = page.indexOf(QLatin1Char('/'));
    return slash < 0 ? page : page.left(slash);
}

namespace {
QString hostSetting(const char* envName, const QString& key, const QString& fallback)
{
    const QString env = qEnvironmentVariable(envName);
    if (!env.isEmpty())
        return env;
    return ReadSetting(QStringLiteral("Hosts"), key, fallback);
}
} // namespace

QString ServiceHost()
{
    return hostSetting("BRONDEL_SERVICE_HOST", QStringLiteral("Service"), QStringLiteral("www.velkor.com"));
}

QString UsageMeterHost()
{
    return hostSetting("BRONDEL_USAGE_METER_HOST", QStringLiteral("Usage Meter"),
                       QStringLiteral("usagemeter.bigpond.com"));
}

} // namespace brondel
