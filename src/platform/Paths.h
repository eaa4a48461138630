#pragma once

#include <QString>

namespace brondel::paths {

// $XDG_CONFIG_HOME/brondel: the settings file and the password key.
QString configDir();
// $XDG_DATA_HOME/brondel: Log.txt, TestResources.txt, RandomData.dat, Stats.txt.
// Created when missing.
QString appDir();
// $XDG_RUNTIME_DIR (falls back to a private directory when unset).
QString runtimeDir();
// $XDG_CONFIG_HOME/autostart
QString autostartDir();
// appDir() + "/" + name
QString appFile(const QString& name);

} // namespace brondel::paths
