#include "Schedules.h"

#include "core/Formats.h"
#include "core/Settings.h"
#include "platform/RuntimeError.h"

#include <limits>

namespace brondel {

qint64 DayBoundaries(const QDateTime& from, const QDateTime& to)
{
    return from.date().daysTo(to.date());
}

qint64 HourBoundaries(const QDateTime& from, const QDateTime& to)
{
    return DayBoundaries(from, to) * 24 + (to.time().hour() - from.time().hour());
}

namespace regularity {

namespace {
qint64 toInteger16(double value)
{
    const qint64 n = RoundHalfEven(value);
    if (n < std::numeric_limits<qint16>::min() || n > std::numeric_limits<qint16>::max())
        throw RuntimeError(err::Overflow, QStringLiteral("Overflow"));
    return n;
}
} // namespace

Check CheckText(const QString& text, const QLocale& locale)
{
    const auto n = ToNumber(text, locale);
    if (!n)
        return Check::NotNumeric;
    const qint64 perDay = toInteger16(*n);
    return perDay >= 1 && perDay <= 48 ? Check::Fine : Check::OutOfRange;
}

int IntervalMinutes(const QString& text, const QLocale& locale)
{
    const auto n = ToNumber(text, locale);
    if (!n)
        throw RuntimeError(err::TypeMismatch, QStringLiteral("Type mismatch"));
    if (*n == 0)
        throw RuntimeError(11, QStringLiteral("Division by zero"));
    return int(toInteger16(1440.0 / *n));
}

} // namespace regularity

bool TestScheduleTick(SettingsStore& store, const QDateTime& now, const QString& regularityText, bool scheduleTicked,
                      const QLocale& locale)
{
    if (!IsNumeric(regularityText, locale))
        return false;
    const int interval = regularity::IntervalMinutes(regularityText, locale);
    if (!scheduleTicked)
        return false;
    const auto due = store.get(settings::AutomaticTest);
    if (!due) {
        store.set(settings::AutomaticTest, now.addSecs(5 * 60));
        return false;
    }
    if (now > *due) {
        QDateTime next = due->addSecs(qint64(interval) * 60);
        // Missed slots are skipped, not caught up.
        if (now > next)
            next = now.addSecs(qint64(interval) * 60);
        store.set(settings::AutomaticTest, next);
        return true;
    }
    // A clock that was changed, or a due time stored long ago.
    if (qAbs(DayBoundaries(now, *due)) > 1)
        store.set(settings::AutomaticTest, now.addSecs(qint64(interval) * 60));
    return false;
}

namespace {
// A job due every period: the first tick sets it a minute ahead; a due tick moves it a
// period on and says so; a due time further ahead than maxHours clock hours (a clock
// set back) is pulled in to a period from now.
bool PeriodicTick(SettingsStore& store, const DueTimeSetting& setting, const QDateTime& now, int periodMinutes,
                  int maxHours)
{
    const auto due = store.get(setting);
    if (!due) {
        store.set(setting, now.addSecs(60));
        return false;
    }
    if (now > *due) {
        store.set(setting, now.addSecs(qint64(periodMinutes) * 60));
        return true;
    }
    if (qAbs(HourBoundaries(now, *due)) > maxHours)
        store.set(setting, now.addSecs(qint64(periodMinutes) * 60));
    return false;
}
} // namespace

bool SurveyTick(SettingsStore& store, const QDateTime& now, bool surveyTicked, const QString& brondelId)
{
    if (!surveyTicked || brondelId.isEmpty())
        return false;
    return PeriodicTick(store, settings::ServiceStatus, now, 10, 1);
}

bool UsageTick(SettingsStore& store, const QDateTime& now, bool monitorTicked)
{
    if (!monitorTicked)
        return false;
    return PeriodicTick(store, settings::TelstraUsage, now, 60, 2);
}

} // namespace brondel
