#include "Clock.h"

#include <ctime>

namespace brondel {

QDateTime SystemClock::now() const
{
    // Whole seconds, as due times are stored: a tick within the second a job falls due
    // is "exactly due", which waits for the next tick.
    const QDateTime now = QDateTime::currentDateTime();
    return now.addMSecs(-now.time().msec());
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
