// Parses one made-up usage page again and again and prints the time per parse and the memory
// the parsing needed on top of the page itself, so that pages of different sizes can be
// compared: the time per character should stay flat.
//
//   bench_usage_parse KIND BYTES [SECONDS]
//     KIND     unrated (login reply), daily or monthly
//     BYTES    the page's length in characters
//     SECONDS  how long to keep parsing (default 1)
//
// Output, one line: kind chars parses microseconds-per-parse nanoseconds-per-char
// peak-kB result captured-rows, where peak-kB is the highest resident size during the first
// parse above the resident size before it (the page already in it): what the parse holds at
// its worst, the figures it stores included.

#include "platform/MessageBoxes.h"
#include "usage/UsagePages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

using namespace brondel;

namespace {

// The page furniture that fills a real page around its figures: navigation rows with no
// bold cells, which the row scan still has to walk through.
const QString Footer = QStringLiteral("<tr><td class=\"nav\"><a href=\"/rhwc/help\">Help</a></td>\r\n"
                                      "<td><font size=\"1\">Terms of use</font></td></tr>\r\n");

QString fill(QString page, qsizetype size, const QString& unit, const QString& tail)
{
    while (page.size() + unit.size() + tail.size() <= size)
        page += unit;
    page += tail;
    if (page.size() < size)
        page += QString(size - page.size(), QLatin1Char(' '));
    return page;
}

QString dayRow(int day)
{
    return QStringLiteral("<tr>\r\n\t<td><strong>%1/12</strong></td>\r\n\t<td><strong>%2</strong></td>\r\n</tr>\r\n")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(day * 37.5, 0, 'f', 2);
}

// The login reply: furniture first, the number near the end, so the whole page is searched.
QString unratedPage(qsizetype size)
{
    const QString tail = QStringLiteral("<font face=\"Arial\"><strong>Current Month&#39;s Unrated "
                                        "Usage<sup>+</sup>: </strong>\r\n   1234.56 MB</font></body></html>");
    return fill(QStringLiteral("<html><body><table>"), size, Footer, QStringLiteral("</table>") + tail);
}

// The daily page: 31 days and the total, then furniture rows to the end of the page.
QString dailyPage(qsizetype size)
{
    QString page = QStringLiteral("<html><body><table><tr><td><strong>Date</strong></td>"
                                  "<td><strong>MB</strong></td></tr>\r\n");
    for (int day = 1; day <= 31; ++day)
        page += dayRow(day);
    page += QStringLiteral("<tr><td><strong>Total</strong></td><td><strong>18600.00</strong></td></tr>\r\n");
    return fill(page, size, Footer, QStringLiteral("</table></body></html>"));
}

// The monthly page at its worst: every row a month to capture.
QString monthlyPage(qsizetype size)
{
    const QString page = QStringLiteral("<html><body><table><tr><td><strong>Month</strong></td>"
                                        "<td><strong>MB</strong></td></tr>\r\n");
    return fill(page, size, dayRow(28), QStringLiteral("</table></body></html>"));
}

// Resident memory figures of this process from /proc, in kB.
long procStatus(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Lets VmHWM start again from the current resident size (Linux 4.0 on).
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s unrated|daily|monthly CHARS [SECONDS]\n", argv[0]);
        return 2;
    }
    const QByteArray kind = argv[1];
    const qsizetype size = std::atoll(argv[2]);
    const double seconds = argc > 3 ? std::atof(argv[3]) : 1.0;
    QString page;
    if (kind == "unrated")
        page = unratedPage(size);
    else if (kind == "daily")
        page = dailyPage(size);
    else if (kind == "monthly")
        page = monthlyPage(size);
    else {
        std::fprintf(stderr, "unknown kind %s\n", kind.constData());
        return 2;
    }

    // The error box never shows for these pages; were it asked, it answers No.
    struct NoBoxes : MessageBoxes
    {
        int shown = 0;
        MsgAnswer show(const QString&, const QString&, MsgButtons, MsgIcon) override
        {
            ++shown;
            return MsgAnswer::No;
        }
    } boxes;
    const QLocale locale(QLocale::English, QLocale::Australia);
    UsageFigures figures;
    bool result = false;
    const auto parseOnce = [&] {
        if (kind == "unrated")
            result = ParseUnratedUsage(page, figures, boxes, locale);
        else if (kind == "daily")
            result = ParseDailyUsage(page, figures);
        else
            result = ParseMonthlyUsage(page, figures);
    };

    // Memory: the first parse, from a heap that holds nothing freed, so that what it takes
    // shows (later parses reuse what malloc kept and would show nothing).
    malloc_trim(0);
    const long rssBefore = procStatus("VmRSS");
    const bool peakReset = resetPeak();
    parseOnce();
    const long peak = procStatus("VmHWM");

    QElapsedTimer timer;
    timer.start();
    long parses = 0;
    do {
        parseOnce();
        ++parses;
    } while (timer.nsecsElapsed() < qint64(seconds * 1e9));
    const double ns = double(timer.nsecsElapsed());

    long rows = 0;
    if (kind == "daily")
        for (const Variant& v : figures.gvarDayUsage)
            rows += v.isEmpty() ? 0 : 1;
    else if (kind == "monthly")
        rows = long(figures.gvarMonthUsage.size());
    std::printf("%s %lld %ld %.1f %.2f %s %s %ld\n", kind.constData(), static_cast<long long>(page.size()), parses,
                ns / parses / 1000.0, ns / parses / double(page.size()),
                peakReset ? QByteArray::number(peak - rssBefore).constData() : "n/a", result ? "true" : "false",
                rows);
    return boxes.shown == 0 ? 0 : 1;
}
