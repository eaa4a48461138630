/*
 * Builds and removes the freedesktop autostart entry that starts the program minimised at logon.
 * add writes a fixed Desktop Entry whose Exec value comes from execLine: the executable path is
 * first quoted and escaped at the Exec key's own level, then the general string escaping is
 * applied on top, the order in which a reader undoes them in reverse. The entry is written with
 * writeFileAtomically, so a failed write leaves any earlier entry whole. remove counts an entry
 * that is already gone as success.
 */
#include "Autostart.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/RuntimeError.h"

#include <QDir>
#include <QFile>

namespace brondel::autostart {

namespace {

// Characters that make a Desktop Entry Exec argument need double quotes.
bool needsQuotes(const QString& argument)
{
    // One of these characters anywhere in the argument, a blank among them, puts the whole
    // argument in double quotes.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    for (QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

// The Exec key's own level: quoting and field-code escaping.
QString quoteArgument(const QString& argument)
{
    QString out;
    const bool quoted = needsQuotes(argument);
    if (quoted)
        out += QLatin1Char('"');
    for (QChar c : argument) {
        // '%' starts a field code in an Exec value, so it is doubled whether or not the argument
        // is quoted.
        if (c == QLatin1Char('%')) {
            out += QStringLiteral("%%");
            continue;
        }
        // Only inside quotes do these four take a backslash; each of them is also in the reserved
        // set, so an argument holding one is always quoted.
        if (quoted && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                       c == QLatin1Char('\\')))
            out += QLatin1Char('\\');
        out += c;
    }
    if (quoted)
        out += QLatin1Char('"');
    return out;
}

// The general escaping of string values, applied on top of the quoting (a
// reader undoes it first).
QString escapeString(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s"); // a leading blank would be dropped
        else
            out += c;
    }
    return out;
}

} // namespace

QString desktopFilePath()
{
    return paths::autostartDir() + QStringLiteral("/brondel.desktop");
}

QString execLine(const QString& executablePath)
{
    // Example: the path a\b is quoted for its backslash and becomes "a\\b" at the Exec level;
    // escapeString then doubles each backslash again, so the file holds "a\\\\b" -minimized.
    return escapeString(quoteArgument(executablePath)) + QStringLiteral(" -minimized");
}

bool add(const QString& executablePath, const QString& appName)
{
    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(paths::autostartDir()))
        return false;

    // Name is a plain string value, so appName gets only the general escaping, without Exec
    // quoting.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Icon=brondel\n"
                                        "X-GNOME-Autostart-enabled=true\n"
                                        "Terminal=false\n")
                             .arg(escapeString(appName), execLine(executablePath));

    try {
        writeFileAtomically(desktopFilePath(), text.toUtf8());
    } catch (const RuntimeError&) {
        return false; // the earlier entry, if any, stays whole
    }
    return true;
}

bool remove()
{
    const QString path = desktopFilePath();
    // A failed remove still counts as success when the file is not there, as when no entry was
    // ever written.
    return QFile::remove(path) || !QFile::exists(path);
}

} // namespace brondel::autostart
