#pragma once

#include "platform/MessageBoxes.h"
#include "platform/RuntimeError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <exception>

namespace brondel {

class Variant;

inline const QString AppTitle = QStringLiteral("Brondel V3.0");
inline const QString AppVersion = QStringLiteral("3.0");

// Program-wide values.
extern QString gstrLatestVersion;  // newest version the service announced; "3.0" at start
extern bool gblnScheduledTest;     // the running test was started by the schedule
extern QString gstrRandomData;     // the random upload payload

// Settings store (section, key): text values; a missing key gives the default.
QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue);
QString ReadSetting(const QString& section, const QString& key, int defaultValue);
QString ReadSetting(const QString& section, const QString& key, bool defaultValue);
// Throws RuntimeError when the store cannot be written.
void WriteSetting(const QString& section, const QString& key, const QString& value);
// The ISP password: stored protected, read back in the clear (a plain stored value is honoured).
QString ReadPassword();
void WritePassword(const QString& password);

// Activity log in the App directory. Neither ever fails towards the caller.
void WriteLog(const QString& message);
void DeleteLog();
QString LogFilePath();

// Logs the error and shows it to the user (who may send it to the service).
void ReportError(const QString& procedureName, qint32 number, const QString& description);

// Runs a handler's body; a failure is reported under the handler's name and the
// handler is left. Returns true when the body ran to its end.
template <class F>
bool RunHandler(const QString& procedureName, F&& body)
{
    try {
        body();
        return true;
    } catch (const RuntimeError& e) {
        ReportError(procedureName, e.number(), e.description());
    } catch (const std::exception& e) {
        ReportError(procedureName, err::InvalidProcedureCall, QString::fromLocal8Bit(e.what()));
    }
    return false;
}

// A modal message box titled AppTitle.
MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon);

// Text and array helpers.
QString EndTrim(const QString& text);
bool IsStringInArray(const QString& text, const QStringList& array);
bool IsStringArrayInitialised(const QStringList& array);
bool IsVariantArrayInitialised(const QList<Variant>& array);
QString GetHostName(const QString& page);

// The service host and the usage-meter host: settings "Hosts"/"Service" and
// "Hosts"/"Usage Meter", overridden by BRONDEL_SERVICE_HOST and BRONDEL_USAGE_METER_HOST.
QString ServiceHost();
QString UsageMeterHost();

} // namespace brondel

namespace brondel {
class SettingsFile;
// The store behind ReadSetting and WriteSetting (opened at first use).
SettingsFile& SettingsStore();
// Forgets the open store so that the next use opens it afresh (tests, after changing XDG paths).
void ResetSettingsStore();
} // namespace brondel
