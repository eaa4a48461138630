#include "UsageNumbers.h"

#include "core/Formats.h"
#include "platform/RuntimeError.h"

#include <cmath>
#include <limits>

namespace brondel {

namespace {
[[noreturn]] void overflow()
{
    throw RuntimeError(err::Overflow, QStringLiteral("Overflow"));
}
} // namespace

bool IsUsageNumber(const Variant& value, const QLocale& locale)
{
    return value.isNumeric(locale) && std::isfinite(value.toNumber(locale));
}

float ToSingle(double value)
{
    // Half a unit in the last place above the largest single: from there on the value would
    // round to infinity (and the conversion itself would be undefined).
    static const double limit = double(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
    if (std::fabs(value) >= limit && !std::isinf(value))
        overflow();
    return static_cast<float>(value);
}

qint16 ToInteger16(double value)
{
    if (!std::isfinite(value))
        overflow();
    const qint64 r = RoundHalfEven(value);
    if (r < std::numeric_limits<qint16>::min() || r > std::numeric_limits<qint16>::max())
        overflow();
    return static_cast<qint16>(r);
}

} // namespace brondel
