#pragma once

#include "UsageFigures.h"

#include <QLocale>
#include <QString>

namespace brondel {

// Stats.txt carries the usage figures from one run to the next: one value per line, each line
// ending CR LF, UTF-8. Lines: the unrated usage; the last update time (general date form);
// 31; 32 pairs (day megabytes, day label); then, when the month arrays exist, their highest
// index n and n + 1 pairs (month megabytes, month label). Null is written "Null", Empty as an
// empty line. Texts must not hold line breaks (the page parsers never store any).

// No valid file is larger than this; the reader reads no further, and the writer refuses to
// write more (it keeps the old file instead).
constexpr qint64 MaxStatisticsFileSize = 4 * 1024 * 1024;

// Where reading stopped, for the log.
struct StatisticsLoad
{
    enum class Outcome {
        NoFile,      // nothing there: the figures keep their values
        Unreadable,  // not a regular file, or it could not be opened
        Read,        // read to its end; a file that ends early reads as far as it goes
        BadLine,     // stopped at `line`, which could not be converted; the lines before it count
        Oversized,   // larger than any valid file: read as far as the size limit
    };
    Outcome outcome = Outcome::NoFile;
    int line = 0;  // BadLine: 1-based number of the line that stopped the reading
};

// Reads the file into `figures`, overwriting only the values it reads. A line without its line
// end (a write that was cut off) does not count. Never throws for a damaged file.
StatisticsLoad LoadStatistics(const QString& path, UsageFigures& figures, const QLocale& locale = QLocale::system());

// Writes the whole file, or nothing: the new content goes to a temporary file that replaces the
// old one only when every byte of it was written. Returns false, touching nothing, when
// gvarLastUpdated holds no date (no usage update since start-up and none reloaded).
// Throws RuntimeError when the file cannot be written; the old file then stays as it was.
bool SaveStatistics(const QString& path, const UsageFigures& figures, const QLocale& locale = QLocale::system());

} // namespace brondel
