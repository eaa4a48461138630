/*
 * Holds the settings catalogue as plain entries and the store that reads and writes setting texts
 * through a settings file. Typed getters and setters go through text() and setText(). text() takes
 * a non-empty environment override first, then the stored text, then the default, and a conversion
 * for each kind turns that text into a value. ticked() falls back to the default on a conversion
 * error; the other getters let such errors reach the caller.
 */
#include "Settings.h"

#include "Formats.h"
#include "platform/PasswordProtector.h"
#include "platform/RuntimeError.h"
#include "platform/SettingsFile.h"

namespace brondel {

namespace settings {

namespace {
template <SettingKind K>
Entry entry(const Setting<K>& s)
{
    // Keeps section, key, default and the kind taken from the template argument, and drops the
    // environment name.
    return {s.section, s.key, s.defaultText, K};
}
} // namespace

const QList<Entry>& all()
{
    // Built once on the first call; a setting declared but not entered here is unknown to find().
    static const QList<Entry> list{
        entry(FirstTime),        entry(MonitorUsage),          entry(ScheduleTesting),
        entry(ServiceStatusSurvey), entry(BrondelId),          entry(TestingRegularity),
        entry(Password),         entry(Username),              entry(ByMonth),
        entry(ByDay),            entry(UseAProxy),             entry(Proxy),
        entry(HTTPPort),         entry(HTTPSPort),             entry(AnimateSystemTray),
        entry(AutomaticTest),    entry(TelstraUsage),          entry(ServiceStatus),
        entry(GetTestResources), entry(UserIdHash),            entry(LastFastestUploadSite),
        entry(LastFastestDownloadPage), entry(CallHomeDownload), entry(CallHomeUpload),
        entry(ServiceHost),      entry(UsageMeterHost),
    };
    return list;
}

const Entry* find(const QString& section, const QString& key)
{
    // A linear, case-sensitive match on both names; the first match wins, and nullptr means the
    // pair is not catalogued.
    for (const Entry& e : all())
        if (section == QLatin1String(e.section) && key == QLatin1String(e.key))
            return &e;
    return nullptr;
}

} // namespace settings

SettingsStore::SettingsStore(const QString& path) : m_file(std::make_unique<SettingsFile>(path)) {}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::path() const
{
    return m_file->path();
}

QString SettingsStore::ReadSetting(const QString& section, const QString& key, const QString& defaultValue)
{
    // The default is used only when the key is absent; a key stored with empty text returns that
    // empty text.
    return m_file->value(section, key).value_or(defaultValue);
}

void SettingsStore::WriteSetting(const QString& section, const QString& key, const QString& value)
{
    m_file->setValue(section, key, value);
}

void SettingsStore::WriteSettings(const QList<SettingChange>& changes)
{
    QList<SettingsFile::Change> fileChanges;
    for (const SettingChange& c : changes)
        fileChanges.append({c.section, c.key, c.text});
    m_file->setValues(fileChanges);
}

std::optional<QString> SettingsStore::stored(const QString& section, const QString& key)
{
    return m_file->value(section, key);
}

QString SettingsStore::problem()
{
    return m_file->unreadable() ? QStringLiteral("The settings file %1 cannot be read").arg(path()) : QString();
}

QString SettingsStore::textOf(const QString& section, const QString& key, const QString& defaultValue,
                              const char* environment)
{
    // An environment variable that is set but empty counts as unset, so
    // BRONDEL_SERVICE_HOST=host:8080 overrides the file, but an empty value does not.
    if (environment) {
        const QString env = qEnvironmentVariable(environment);
        if (!env.isEmpty())
            return env;
    }
    return ReadSetting(section, key, defaultValue);
}

int SettingsStore::get(const CheckBoxSetting& s)
{
    return ToCheckBoxValue(text(s));
}

bool SettingsStore::ticked(const CheckBoxSetting& s)
{
    try {
        return get(s) == 1;
    } catch (const RuntimeError&) {
        // The default goes through the same conversion, so UseAProxy holding "x" gives false from
        // its default "0".
        return ToCheckBoxValue(s.defaultValue()) == 1;
    }
}

void SettingsStore::set(const CheckBoxSetting& s, int value)
{
    setText(s, QString::number(value));
}

bool SettingsStore::get(const OptionSetting& s)
{
    return ToBoolean(text(s));
}

void SettingsStore::set(const OptionSetting& s, bool value)
{
    setText(s, FromBoolean(value));
}

std::optional<QDateTime> SettingsStore::get(const DueTimeSetting& s)
{
    return ParseDueTime(text(s));
}

void SettingsStore::set(const DueTimeSetting& s, const QDateTime& due)
{
    setText(s, FormatDueTime(due));
}

QString SettingsStore::get(const PasswordSetting& s)
{
    return password::reveal(text(s));
}

void SettingsStore::set(const PasswordSetting& s, const QString& plain)
{
    setText(s, protectedText(plain));
}

bool SettingsStore::isStoredInClear(const PasswordSetting& s)
{
    const QString stored = text(s);
    // An empty stored value is never reported as being in the clear.
    return !stored.isEmpty() && !password::isProtected(stored);
}

QString SettingsStore::protectedText(const QString& plain)
{
    return password::protect(plain);
}

} // namespace brondel
