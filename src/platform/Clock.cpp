#include "Clock.h"

#include <ctime>

namespace brondel {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

qint32 wrapTick(std::uint64_t milliseconds)
{
    return static_cast<qint32>(static_cast<std::uint32_t>(milliseconds));
}

qint32 SystemClock::tickCount() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return wrapTick(ms);
}

} // namespace brondel
