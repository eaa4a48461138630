#pragma once

#include <QDateTime>
#include <cstdint>

namespace brondel {

// Source of "now" and of the millisecond tick count. Replaceable so that tests
// can set the time and the tick (including a tick that has wrapped negative).
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;       // local date and time
    virtual qint32 tickCount() const = 0;     // ms since boot, wraps like a signed 32-bit value
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    qint32 tickCount() const override;
};

// Converts a millisecond count to the signed 32-bit tick value (wraps negative after ~24.8 days).
qint32 wrapTick(std::uint64_t milliseconds);

} // namespace brondel
