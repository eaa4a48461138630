#include "SettingsFile.h"

#include "AtomicFile.h"
#include "CappedRead.h"
#include "RuntimeError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// File format:
//   [Section]
//   Key=value
// Lines starting with ';' or '#' are comments. In names and values a backslash
// starts an escape: \\ \" \= \] \; \# \[ \n \r \t \s (blank) \uXXXX. A value with
// blanks at either end, or one that starts with a quote, ';' or '#', is written
// between double quotes; anything after the closing quote is ignored.

namespace brondel {

namespace {

// Far more than any settings file of ours; a file larger than this (or a link to
// an endless device) is not read as settings, and so never overwritten.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

QString escapeChar(QChar c)
{
    switch (c.unicode()) {
    case '\\':
        return QStringLiteral("\\\\");
    case '\n':
        return QStringLiteral("\\n");
    case '\r':
        return QStringLiteral("\\r");
    case '\t':
        return QStringLiteral("\\t");
    default:
        if (isControl(c))
            return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return QString(c);
    }
}

// Reads an escaped text from s starting at i, up to (not including) an unescaped
// stop character. Returns false on a broken escape.
bool unescape(const QString& s, qsizetype& i, const QString& stops, QString& out)
{
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (stops.contains(c))
            return true;
        if (c != QLatin1Char('\\')) {
            out.append(c);
            ++i;
            continue;
        }
        if (i + 1 >= s.size())
            return false;
        const QChar e = s.at(i + 1);
        i += 2;
        switch (e.unicode()) {
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        case 't':
            out.append(QLatin1Char('\t'));
            break;
        case 's':
            out.append(QLatin1Char(' '));
            break;
        case 'u': {
            if (i + 4 > s.size())
                return false;
            bool ok = false;
            const uint code = s.mid(i, 4).toUInt(&ok, 16);
            if (!ok)
                return false;
            out.append(QChar(char16_t(code)));
            i += 4;
            break;
        }
        default:
            out.append(e);  // \\ \" \= \] \[ \; \#
            break;
        }
    }
    return true;
}

bool needsQuotes(const QString& v)
{
    if (v.isEmpty())
        return false;
    const QChar first = v.front();
    const QChar last = v.back();
    return first.isSpace() || last.isSpace() || first == QLatin1Char('"') || first == QLatin1Char(';') ||
           first == QLatin1Char('#');
}

// Serialises read-change-replace between processes (the tray program and any
// number of brondel-cli). flock on a file beside the settings rather than
// QLockFile: the kernel drops the lock when its holder dies, so a crash leaves
// no stale lock to time out, and taking it writes nothing, so it still works
// on a full disk, where the write itself then reports the real trouble.
class WriteLock
{
public:
    WriteLock(const QString& settingsPath, int timeoutMs)
    {
        const QString lockPath = settingsPath + QStringLiteral(".lock");
        const QByteArray name = QFile::encodeName(lockPath);
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        int reason = m_fd < 0 ? errno : 0;
        if (m_fd < 0)
            m_fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC); // flock needs no write access
        if (m_fd < 0) {
            // A lock file that is missing only because it could not be made: say why not.
            if (errno != ENOENT)
                reason = errno;
            throw RuntimeError(err::PathFileAccess,
                               QStringLiteral("Cannot lock the settings file %1: %2")
                                   .arg(settingsPath, QString::fromLocal8Bit(std::strerror(reason))));
        }
        const QDeadlineTimer deadline(qMax(0, timeoutMs));
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return; // a file system without locks: write as before, unguarded
            if (deadline.hasExpired()) {
                ::close(m_fd);
                throw RuntimeError(err::PermissionDenied,
                                   QStringLiteral("The settings file %1 is being changed by another program. "
                                                  "Try again in a moment.")
                                       .arg(settingsPath));
            }
            QThread::msleep(5);
        }
    }
    ~WriteLock() { ::close(m_fd); } // closing releases the lock
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

QString SettingsFile::escapeName(const QString& name, bool section)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool edge = (i == 0 || i == name.size() - 1);
        if (c == QLatin1Char(' ') && edge)
            out += QStringLiteral("\\s");
        else if (c == QLatin1Char('=') || c == QLatin1Char(']') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + c;
        else if (i == 0 && !section && (c == QLatin1Char(';') || c == QLatin1Char('#') || c == QLatin1Char('[')))
            out += QLatin1Char('\\') + c;
        else
            out += escapeChar(c);
    }
    return out;
}

QString SettingsFile::escapeValue(const QString& value)
{
    const bool quoted = needsQuotes(value);
    QString out;
    if (quoted)
        out += QLatin1Char('"');
    for (const QChar c : value) {
        if (quoted && c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else
            out += escapeChar(c);
    }
    if (quoted)
        out += QLatin1Char('"');
    return out;
}

void SettingsFile::load()
{
    m_sections.clear();
    m_damaged = false;
    m_unreadable = false;
    QFileInfo info(m_path);
    m_mtime = info.lastModified();
    m_size = info.exists() ? info.size() : -1;
    m_loaded = true;
    if (!info.exists())
        return;
    bool truncated = false;
    const std::optional<QByteArray> read = readFileCapped(m_path, MaxFileBytes, &truncated);
    if (!read || truncated) {
        m_unreadable = true;
        return;
    }
    const QByteArray& bytes = *read;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        m_damaged = true;
    m_original = bytes;

    Section* current = nullptr;
    const auto sectionNamed = [this](const QString& name) -> Section* {
        for (auto& s : m_sections)
            if (s.name == name)
                return &s;
        m_sections.append(Section{name, {}});
        return &m_sections.back();
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            qsizetype i = 1;
            QString name;
            if (!unescape(trimmed, i, QStringLiteral("]"), name) || i >= trimmed.size()) {
                m_damaged = true;
                current = nullptr;  // keys under a broken header would land in the wrong section
                continue;
            }
            current = sectionNamed(name);
            continue;
        }
        // key=value; blanks around the raw key are layout (edge blanks of a name are written as \s)
        qsizetype eq = -1;
        for (qsizetype k = 0; k < line.size(); ++k) {
            if (line.at(k) == QLatin1Char('\\')) {
                ++k;
                continue;
            }
            if (line.at(k) == QLatin1Char('=')) {
                eq = k;
                break;
            }
        }
        QString key;
        qsizetype ki = 0;
        const QString rawKey = line.left(eq).trimmed();
        if (eq < 0 || current == nullptr || !unescape(rawKey, ki, QString(), key)) {
            m_damaged = true;
            continue;
        }
        qsizetype i = eq;
        ++i;  // past '='
        QString raw = line.mid(i);
        qsizetype lead = 0;
        while (lead < raw.size() && (raw.at(lead) == QLatin1Char(' ') || raw.at(lead) == QLatin1Char('\t')))
            ++lead;
        raw = raw.mid(lead);
        QString value;
        qsizetype j = 0;
        bool ok;
        if (raw.startsWith(QLatin1Char('"'))) {
            j = 1;
            ok = unescape(raw, j, QStringLiteral("\""), value) && j < raw.size();
        } else {
            while (raw.endsWith(QLatin1Char(' ')) || raw.endsWith(QLatin1Char('\t')))
                raw.chop(1);
            ok = unescape(raw, j, QString(), value);
        }
        if (!ok) {
            m_damaged = true;
            continue;
        }
        bool replaced = false;
        for (auto& e : current->entries) {
            if (e.first == key) {
                e.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            current->entries.append({key, value});
    }
}

void SettingsFile::reloadIfChanged()
{
    if (!m_loaded) {
        load();
        return;
    }
    QFileInfo info(m_path);
    const qint64 size = info.exists() ? info.size() : -1;
    if (size != m_size || info.lastModified() != m_mtime)
        load();
}

std::optional<QString> SettingsFile::value(const QString& section, const QString& key)
{
    reloadIfChanged();
    for (const auto& s : m_sections) {
        if (s.name != section)
            continue;
        for (const auto& e : s.entries)
            if (e.first == key)
                return e.second;
    }
    return std::nullopt;
}

QStringList SettingsFile::sections()
{
    reloadIfChanged();
    QStringList out;
    for (const auto& s : m_sections)
        out << s.name;
    return out;
}

QStringList SettingsFile::keys(const QString& section)
{
    reloadIfChanged();
    QStringList out;
    for (const auto& s : m_sections)
        if (s.name == section)
            for (const auto& e : s.entries)
                out << e.first;
    return out;
}

bool SettingsFile::damaged()
{
    reloadIfChanged();
    return m_damaged;
}

bool SettingsFile::unreadable()
{
    reloadIfChanged();
    return m_unreadable;
}

QByteArray SettingsFile::serialise() const
{
    QString out;
    for (const auto& s : m_sections) {
        out += QLatin1Char('[') + escapeName(s.name, true) + QStringLiteral("]\n");
        for (const auto& e : s.entries)
            out += escapeName(e.first, false) + QLatin1Char('=') + escapeValue(e.second) + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}

void SettingsFile::setValue(const QString& section, const QString& key, const QString& value)
{
    setValues({{section, key, value}});
}

void SettingsFile::setValues(const QList<Change>& changes)
{
    if (changes.isEmpty())
        return;
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());
    const WriteLock lock(m_path, m_lockTimeoutMs);

    load(); // under the lock: what is on disk now, with every other writer's changes
    if (m_unreadable)
        throw RuntimeError(err::PermissionDenied,
                           QStringLiteral("The settings file %1 cannot be read, so it is not changed").arg(m_path));
    const QList<Section> before = m_sections;
    for (const Change& change : changes) {
        Section* target = nullptr;
        for (auto& s : m_sections)
            if (s.name == change.section)
                target = &s;
        if (!target) {
            m_sections.append(Section{change.section, {}});
            target = &m_sections.back();
        }
        bool replaced = false;
        for (auto& e : target->entries) {
            if (e.first == change.key) {
                e.second = change.value;
                replaced = true;
            }
        }
        if (!replaced)
            target->entries.append({change.key, change.value});
    }

    // The file may hold the protected password: readable by its owner only.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    try {
        // The damaged original goes beside the file before anything replaces it.
        if (m_damaged && !m_damagedCopyKept && info.exists()) {
            // An earlier damaged copy is kept too: each may hold lines the other lacks.
            QString copy = m_path + QStringLiteral(".damaged");
            for (int n = 2; QFileInfo::exists(copy) && n < 100; ++n)
                copy = m_path + QStringLiteral(".damaged.") + QString::number(n);
            writeFileAtomically(copy, m_original, ownerOnly);
            m_damagedCopyKept = true;
        }
        writeFileAtomically(m_path, serialise(), ownerOnly);
    } catch (const RuntimeError&) {
        m_sections = before;
        throw;
    }
    m_damaged = false;
    const QFileInfo written(m_path);
    m_mtime = written.lastModified();
    m_size = written.size();
}

} // namespace brondel
