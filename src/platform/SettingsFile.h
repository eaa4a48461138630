#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace brondel {

// The per-user settings store: an INI file of sections and keys holding text.
//
// Every value reads back exactly as it was written: values and names are escaped
// where needed (see the .cpp). Each write takes a lock beside the file
// ("<name>.lock"), re-reads the file, applies only its own changes and replaces
// the file atomically, so a crash or a full disk never leaves half a file and
// changes made at the same time by other processes (brondel-cli) are kept.
// A damaged file gives up only its damaged lines; before it is first rewritten
// its original is kept beside it as "<name>.damaged".
class SettingsFile
{
public:
    explicit SettingsFile(QString path);

    const QString& path() const { return m_path; }
    std::optional<QString> value(const QString& section, const QString& key);
    // Throws RuntimeError when the file cannot be written (err::DiskFull when the disk
    // is full), could not be read (so that writing would lose what it holds), or stays
    // locked by another writer for longer than the lock time-out.
    void setValue(const QString& section, const QString& key, const QString& value);

    struct Change {
        QString section;
        QString key;
        QString value;
    };
    // Several values with one lock and one replacement of the file: all or none are stored.
    void setValues(const QList<Change>& changes);

    // How long a write waits for another process's write to end (10 s unless set).
    void setLockTimeout(int ms) { m_lockTimeoutMs = ms; }

    QStringList sections();
    QStringList keys(const QString& section);
    bool damaged();     // the file held lines that could not be read
    bool unreadable();  // the file exists but cannot be read

    // Text form, exposed for tests.
    static QString escapeName(const QString& name, bool section);
    static QString escapeValue(const QString& value);

private:
    struct Section
    {
        QString name;
        QList<QPair<QString, QString>> entries;
    };
    void reloadIfChanged();
    void load();
    QByteArray serialise() const;

    QString m_path;
    QList<Section> m_sections;
    QByteArray m_original; // the file as last read, kept for the copy of a damaged one
    bool m_loaded = false;
    bool m_damaged = false;
    bool m_unreadable = false;
    bool m_damagedCopyKept = false;
    int m_lockTimeoutMs = 10000;
    QDateTime m_mtime;
    qint64 m_size = -1;
};

} // namespace brondel
