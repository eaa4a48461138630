#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace brondel {

class SettingsStore;

// Calendar-day boundaries between two local times (positive when to is later).
qint64 DayBoundaries(const QDateTime& from, const QDateTime& to);
// Clock-hour boundaries between two local times: the hours of the two times
// compared, minutes and seconds ignored (positive when to is later).
qint64 HourBoundaries(const QDateTime& from, const QDateTime& to);

// The tests-per-day box of the main window.
namespace regularity {
enum class Check { Fine, NotNumeric, OutOfRange };
// What leaving the box finds: a number that rounds (halves to even) to 1..48 is
// fine. Throws RuntimeError (overflow) for a number beyond 16 bits.
Check CheckText(const QString& text, const QLocale& locale = QLocale::system());
// Minutes between scheduled runs: 1440 / tests per day, rounded halves to even to
// a 16-bit number. Throws RuntimeError for 0 (division by zero) or an interval
// beyond 16 bits; the text must be numeric.
int IntervalMinutes(const QString& text, const QLocale& locale = QLocale::system());
} // namespace regularity

// One tick of the test schedule, every 62 seconds: true when a scheduled run is to
// start now (its due time has then been moved on). The tests-per-day text is read
// as it stands in the box; an unusable one throws even when scheduling is off.
bool TestScheduleTick(SettingsStore& store, const QDateTime& now, const QString& regularityText, bool scheduleTicked,
                      const QLocale& locale = QLocale::system());

// One tick of the server status survey, every minute: true when the survey request
// is to be sent now (its next due time has then been stored).
bool SurveyTick(SettingsStore& store, const QDateTime& now, bool surveyTicked, const QString& brondelId);

// One tick of the hourly usage update: true when an update is to start now (its
// next due time has then been stored).
bool UsageTick(SettingsStore& store, const QDateTime& now, bool monitorTicked);

} // namespace brondel
