#pragma once

#include "core/Variant.h"

#include <QList>
#include <array>

namespace brondel {

// The usage monitor's figures: what the usage pages gave, what Stats.txt carries from one run
// to the next, and what the usage frame shows. Every value starts Empty; Empty, Null and text
// mean different things (see the parsers), so they stay variants.
struct UsageFigures
{
    static constexpr int DaySlots = 32;

    Variant gvarUnratedUsage;  // the month's unrated megabytes (single precision), or Empty
    Variant gvarLastUpdated;   // local date and time of the latest login reply, or Empty
    // One row of the daily page per slot: its megabytes and its label, both as text.
    std::array<Variant, DaySlots> gvarDayUsage;
    std::array<Variant, DaySlots> gvarDayLabels;
    // One row of the monthly page per slot, always of equal length. Empty lists: never read.
    QList<Variant> gvarMonthUsage;
    QList<Variant> gvarMonthLabels;

    bool operator==(const UsageFigures&) const = default;
};

} // namespace brondel
