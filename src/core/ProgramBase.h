#pragma once

#include "Services.h"
#include "Settings.h"
#include "platform/Clock.h"
#include "platform/Random.h"

namespace brondel {

// What the tray program and the command-line client share: the system clock, the
// random generator, the user's settings store and the activity log, entered in
// services. Each program adds the services that talk to its user.
class ProgramBase
{
public:
    ProgramBase();
    ProgramBase(const ProgramBase&) = delete;
    ProgramBase& operator=(const ProgramBase&) = delete;

    Services services;

private:
    SystemClock m_clock;
    MersenneRandom m_random;
    SettingsStore m_settings;
    ActivityLog m_log;
};

} // namespace brondel
