#pragma once

#include <QString>

// Start at logon through a freedesktop autostart entry. Failures are reported
// by the result only; the program goes on either way.
namespace brondel::autostart {

// paths::autostartDir() + "/brondel.desktop"
QString desktopFilePath();

// Writes the entry that starts executablePath with "-minimized" at logon,
// replacing any earlier one. False when it cannot be written.
bool add(const QString& executablePath, const QString& appName);

// Deletes the entry. True when no entry is left (also when there was none).
bool remove();

// The Exec value as written to the file: the path quoted when it needs to be,
// then escaped as a Desktop Entry string, followed by " -minimized".
QString execLine(const QString& executablePath);

} // namespace brondel::autostart
