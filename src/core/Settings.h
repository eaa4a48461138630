#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace brondel {

class SettingsFile;

// How a setting's stored text is read. The store keeps texts only; the kind
// says which conversion turns the text into the control's value.
enum class SettingKind {
    Text,         // free text, read as stored
    CheckBox,     // "0", "1" or "2" (greyed); any number rounds, other text is an error
    OptionButton, // "True"/"False" in any case, or a number (0 = False)
    DueTime,      // "dd mmm yyyy hh:nn:ss"; anything else is no due time
    Password,     // stored protected for this user; a plain stored value is honoured
};

// One setting: where it lives, its default as text, and how it is read.
template <SettingKind K>
struct Setting
{
    static constexpr SettingKind kind = K;
    const char* section;
    const char* key;
    const char* defaultText;
    const char* environment = nullptr; // an environment variable that overrides the stored value

    QString sectionName() const { return QString::fromLatin1(section); }
    QString keyName() const { return QString::fromLatin1(key); }
    QString defaultValue() const { return QString::fromLatin1(defaultText); }
};

using TextSetting = Setting<SettingKind::Text>;
using CheckBoxSetting = Setting<SettingKind::CheckBox>;
using OptionSetting = Setting<SettingKind::OptionButton>;
using DueTimeSetting = Setting<SettingKind::DueTime>;
using PasswordSetting = Setting<SettingKind::Password>;

// Every setting the program uses, declared once.
namespace settings {
inline constexpr TextSetting FirstTime{"UI", "First Time", "true"};
inline constexpr CheckBoxSetting MonitorUsage{"UI", "Monitor Usage", "0"};
inline constexpr CheckBoxSetting ScheduleTesting{"UI", "ScheduleTesting", "1"};
inline constexpr CheckBoxSetting ServiceStatusSurvey{"UI", "Service Status Survey", "1"};
inline constexpr TextSetting BrondelId{"UI", "Brondel Id", ""};
inline constexpr TextSetting TestingRegularity{"UI", "Testing Regularity", "12"};
inline constexpr PasswordSetting Password{"UI", "Password", ""};
inline constexpr TextSetting Username{"UI", "Username", ""};
inline constexpr OptionSetting ByMonth{"UI", "By Month", "False"};
inline constexpr OptionSetting ByDay{"UI", "By Day", "True"};
inline constexpr CheckBoxSetting UseAProxy{"UI", "Use A Proxy", "0"};
inline constexpr TextSetting Proxy{"UI", "Proxy", ""};
inline constexpr TextSetting HTTPPort{"UI", "HTTPPort", ""};
inline constexpr TextSetting HTTPSPort{"UI", "HTTPSPort", ""};
inline constexpr CheckBoxSetting AnimateSystemTray{"UI", "Animate System Tray", "1"};

inline constexpr DueTimeSetting AutomaticTest{"Schedule", "Automatic Test", ""};
inline constexpr DueTimeSetting TelstraUsage{"Schedule", "Telstra Usage", ""};
inline constexpr DueTimeSetting ServiceStatus{"Schedule", "Service Status", ""};
inline constexpr DueTimeSetting GetTestResources{"Schedule", "Get Test Resources", ""};

inline constexpr TextSetting UserIdHash{"Test Parameters", "User Id Hash", ""};
inline constexpr TextSetting LastFastestUploadSite{"Test Parameters", "Last Fastest Upload Site", ""};
inline constexpr TextSetting LastFastestDownloadPage{"Test Parameters", "Last Fastest Download Page", ""};

inline constexpr CheckBoxSetting CallHomeDownload{"Warnings", "Call Home Download", "0"};
inline constexpr CheckBoxSetting CallHomeUpload{"Warnings", "Call Home Upload", "0"};

// Where the service and the ISP's usage meter are; a host may carry ":port".
inline constexpr TextSetting ServiceHost{"Hosts", "Service", "www.velkor.com", "BRONDEL_SERVICE_HOST"};
inline constexpr TextSetting UsageMeterHost{"Hosts", "Usage Meter", "usagemeter.bigpond.com",
                                            "BRONDEL_USAGE_METER_HOST"};

// The catalogue as plain data, for listing and checking values by name.
struct Entry
{
    const char* section;
    const char* key;
    const char* defaultText;
    SettingKind kind;
};
const QList<Entry>& all();
const Entry* find(const QString& section, const QString& key);
} // namespace settings

// One change of a stored text, for writing several at once.
struct SettingChange
{
    QString section;
    QString key;
    QString text;
};

template <SettingKind K>
SettingChange changeOf(const Setting<K>& s, const QString& text)
{
    return {s.sectionName(), s.keyName(), text};
}

// The per-user settings store, read and written through the catalogue.
class SettingsStore
{
public:
    explicit SettingsStore(const QString& path);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QString path() const;
    SettingsFile& file() { return *m_file; }

    // By section and key: the stored text, or the default when the key is absent.
    QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue);
    // Throws RuntimeError when the store cannot be written.
    void WriteSetting(const QString& section, const QString& key, const QString& value);
    // Several texts at once: one lock and one replacement of the file.
    void WriteSettings(const QList<SettingChange>& changes);
    std::optional<QString> stored(const QString& section, const QString& key);
    // Why the file cannot be read (it exists but is unreadable); empty when it can.
    QString problem();

    // The text a setting holds now (the environment's, the stored one or the default).
    template <SettingKind K>
    QString text(const Setting<K>& s)
    {
        return textOf(s.sectionName(), s.keyName(), s.defaultValue(), s.environment);
    }
    template <SettingKind K>
    void setText(const Setting<K>& s, const QString& text)
    {
        WriteSetting(s.sectionName(), s.keyName(), text);
    }

    QString get(const TextSetting& s) { return text(s); }
    void set(const TextSetting& s, const QString& value) { setText(s, value); }

    // 0, 1 or 2; throws RuntimeError when the stored text is not a number.
    int get(const CheckBoxSetting& s);
    // Ticked means exactly the value 1 (a greyed box is not ticked); a stored text
    // that is no check-box value counts as the default.
    bool ticked(const CheckBoxSetting& s);
    void set(const CheckBoxSetting& s, int value);

    // Throws RuntimeError when the stored text is neither a Boolean word nor a number.
    bool get(const OptionSetting& s);
    void set(const OptionSetting& s, bool value);

    // nullopt when absent or not a due time.
    std::optional<QDateTime> get(const DueTimeSetting& s);
    void set(const DueTimeSetting& s, const QDateTime& due);

    // The password in the clear. Throws RuntimeError, saying why, when a protected value
    // cannot be decrypted: it must not pass for an empty password.
    QString get(const PasswordSetting& s);
    void set(const PasswordSetting& s, const QString& plain);
    // A password stored in the clear, as older versions wrote it.
    bool isStoredInClear(const PasswordSetting& s);
    // The stored form of a password, for writing it together with other settings.
    static QString protectedText(const QString& plain);

private:
    QString textOf(const QString& section, const QString& key, const QString& defaultValue, const char* environment);
    std::unique_ptr<SettingsFile> m_file;
};

} // namespace brondel
