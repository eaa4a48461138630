#pragma once

#include "UsageFigures.h"

#include <QLocale>
#include <QString>

namespace brondel {

class MessageBoxes;

// The usage-meter pages are read by exact, case-sensitive searches for fixed markers; there is
// no HTML parser. Each parser takes the whole page, works in time linear in its length (pages of
// any length are read whole) and changes only the figures named below.

// The login reply: the number between the unrated-usage marker and the next "</font>", with
// line breaks, "MB" and blanks at the ends removed. True when a number was stored in
// gvarUnratedUsage (as single precision); otherwise the old value stays. A failure (no "</font>"
// after the marker's place, a number too large for single precision) asks through `boxes`
// whether to retry: Yes tries the failed step again, No gives up with False.
bool ParseUnratedUsage(const QString& page, UsageFigures& figures, MessageBoxes& boxes,
                       const QLocale& locale = QLocale::system());

// The daily page: every row after the "<strong>MB</strong>" header that holds two bold cells
// goes into the next day slot as text (label, amount), then the slots from the last captured
// row on are set to Null. True when the scan ran to its end or the page has no header; False
// (silently) when it stopped on an error, leaving what it had stored: more than 32 rows, a row
// whose bold tags come in the wrong order, a "<tr>" without a later "</tr>", no row at all.
bool ParseDailyUsage(const QString& page, UsageFigures& figures);

// The monthly page: the month arrays are made anew, one slot per captured row (same rules as
// the days, no limit on the number of rows, the last row kept); a page without rows leaves one
// Empty slot each. False when an error stopped the scan; the arrays then end in an Empty slot.
bool ParseMonthlyUsage(const QString& page, UsageFigures& figures);

} // namespace brondel
