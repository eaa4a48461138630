/*
 * Builds the shared services in member order, so the clock exists before the log that holds it. It
 * then enters their addresses and installs the extra certificates.
 */
#include "ProgramBase.h"

#include "platform/Inet.h"
#include "platform/Paths.h"

namespace brondel {

ProgramBase::ProgramBase()
    : m_settings(paths::configDir() + QStringLiteral("/settings.ini")),
      m_log(m_clock, paths::appFile(QStringLiteral("Log.txt")))
{
    services.clock = &m_clock;
    services.random = &m_random;
    services.settings = &m_settings;
    services.log = &m_log;
    Inet::installExtraCertificates();
}

} // namespace brondel
