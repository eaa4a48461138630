/*
 * Checks how usage figures are saved to and loaded from Stats.txt: the line layout, round trips
 * through several locales, which bad lines stop a load and where, and that loads and saves refuse
 * directories, devices, pipes and oversized files. In those refused cases the figures and any
 * existing file must stay unchanged. The figures are built by parsing small daily and monthly
 * usage pages. They are compared through describe, which turns them into readable lines so a
 * failure shows the slot that differs. Each test works on Stats.txt in one temporary directory,
 * and init removes that file before every test.
 */
#include "core/Formats.h"
#include "platform/RuntimeError.h"
#include "usage/Statistics.h"
#include "usage/UsagePages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brondel;

namespace {

// A fixed update time, so the date line written and read back is known in advance.
const QDateTime Updated(QDate(2026, 12, 14), QTime(21, 5, 9));

QString row(const QString& label, const QString& amount)
{
    // One table row with both cells in strong tags, the form the page parsers read.
    return QStringLiteral("<tr><td><strong>") + label + QStringLiteral("</strong></td><td><strong>") + amount +
           QStringLiteral("</strong></td></tr>");
}

// After a usage update whose daily page gave two rows and whose monthly page three.
UsageFigures updatedFigures()
{
    // The unrated usage is a single-precision number, matching the seven-digit form expected on
    // the file's first line.
    UsageFigures f;
    f.gvarUnratedUsage = Variant::single(98.7f);
    f.gvarLastUpdated = Variant(Updated);
    const QString header = QStringLiteral("<table><tr><td><strong>MB</strong></td></tr>");
    ParseDailyUsage(header + row(QStringLiteral("01/12"), QStringLiteral("20.5")) +
                        row(QStringLiteral("Total"), QStringLiteral("20.5")),
                    f);
    ParseMonthlyUsage(header + row(QStringLiteral("Oct"), QStringLiteral("300")) +
                          row(QStringLiteral("Nov"), QStringLiteral("410.25")) +
                          row(QStringLiteral("Dec"), QStringLiteral("20.5")),
                      f);
    return f;
}

QString slot(const Variant& v)
{
    // Each kind of variant gets its own form, so Empty, Null, the text "Null" and numbers of
    // either precision can be told apart in comparisons.
    switch (v.type()) {
    case Variant::Type::Empty:
        return QStringLiteral("Empty");
    case Variant::Type::Null:
        return QStringLiteral("Null");
    case Variant::Type::Text:
        return QLatin1Char('"') + v.text() + QLatin1Char('"');
    case Variant::Type::Number:
        return (v.isSingle() ? QStringLiteral("single ") : QStringLiteral("double ")) + QString::number(v.number());
    case Variant::Type::Date:
        return v.date().toString(Qt::ISODate);
    }
    return QString();
}

// Readable form of the figures: the unrated usage, the date, the day slots that are not Empty
// and every month slot.
QStringList describe(const UsageFigures& f)
{
    QStringList out{QStringLiteral("unrated ") + slot(f.gvarUnratedUsage),
                    QStringLiteral("updated ") + slot(f.gvarLastUpdated)};
    for (int i = 0; i < UsageFigures::DaySlots; ++i)
        if (!f.gvarDayUsage[i].isEmpty() || !f.gvarDayLabels[i].isEmpty())
            out << QStringLiteral("day %1: %2 %3").arg(i).arg(slot(f.gvarDayUsage[i]), slot(f.gvarDayLabels[i]));
    out << QStringLiteral("%1 months").arg(f.gvarMonthUsage.size());
    for (qsizetype i = 0; i < f.gvarMonthUsage.size(); ++i)
        out << QStringLiteral("month %1: %2 %3").arg(i).arg(slot(f.gvarMonthUsage.at(i)), slot(f.gvarMonthLabels.at(i)));
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as "<missing>", which matches no expected content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

const QLocale Au(QStringLiteral("en_AU"));

// The date line as the writer puts it, for hand-made files.
QByteArray dateLine()
{
    return FormatLogDateTime(Updated, Au).toUtf8();
}

// The peak resident size of this process so far, in kB.
long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is the peak resident set size, which Linux reports in kilobytes.
    return u.ru_maxrss;
}

} // namespace

class TestStatistics : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Stats.txt"));
        QFile::remove(m_path);
    }

    void fileLayout()
    {
        QVERIFY(SaveStatistics(m_path, updatedFigures(), Au));
        const QByteArray bytes = readAll(m_path);
        QVERIFY(bytes.endsWith("\r\n"));
        QList<QByteArray> lines = bytes.split('\n');
        lines.removeLast();
        // The layout is the number, the date, the day count, 32 day pairs of usage and label, the
        // month count and three month pairs, with every line ending in CR LF.
        QCOMPARE(lines.size(), 1 + 1 + 1 + 64 + 1 + 6);
        for (const QByteArray& l : std::as_const(lines))
            QVERIFY(l.endsWith('\r'));
        const auto line = [&](int n) { return QString::fromUtf8(lines.at(n - 1).chopped(1)); };
        QCOMPARE(line(1), QStringLiteral("98.7"));  // single precision: seven digits at most
        QCOMPARE(line(2), FormatLogDateTime(Updated, Au));
        // The day count line holds 31 for the 32 day pairs that follow it.
        QCOMPARE(line(3), QStringLiteral("31"));
        QCOMPARE(line(4), QStringLiteral("20.5"));
        QCOMPARE(line(5), QStringLiteral("01/12"));
        for (int n = 6; n <= 67; ++n)
            QCOMPARE(line(n), QStringLiteral("Null"));
        // The month count is also one less than the number of pairs: three months are written as
        // 2.
        QCOMPARE(line(68), QStringLiteral("2"));
        QCOMPARE(line(69), QStringLiteral("300"));
        QCOMPARE(line(70), QStringLiteral("Oct"));
        QCOMPARE(line(73), QStringLiteral("20.5"));
        QCOMPARE(line(74), QStringLiteral("Dec"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("localeName");
        for (const char* name : {"en_AU", "en_US", "de_DE", "fr_FR", "ja_JP", "C"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void roundTrip()
    {
        QFETCH(QString, localeName);
        const QLocale locale(localeName);
        UsageFigures saved = updatedFigures();
        saved.gvarUnratedUsage = Variant::single(1234.567f);
        saved.gvarDayLabels[5] = Variant();  // an Empty slot comes back as an empty text
        saved.gvarDayUsage[5] = Variant();
        QVERIFY(SaveStatistics(m_path, saved, locale));

        UsageFigures loaded;
        const StatisticsLoad result = LoadStatistics(m_path, loaded, locale);
        QCOMPARE(result.outcome, StatisticsLoad::Outcome::Read);

        // Everything comes back as text in the arrays: Null as "Null", Empty as "".
        UsageFigures expected = saved;
        // Day slots come back as text, so the expected figures are converted the same way: Null
        // becomes the text "Null", and every other value becomes its text in the locale under
        // test.
        const auto asText = [&](Variant& v) {
            v = Variant(v.isNull() ? QStringLiteral("Null") : v.toText(locale));
        };
        for (int i = 0; i < UsageFigures::DaySlots; ++i) {
            asText(expected.gvarDayUsage[i]);
            asText(expected.gvarDayLabels[i]);
        }
        QCOMPARE(describe(loaded), describe(expected));

        // and the next shutdown writes the same file again
        const QByteArray first = readAll(m_path);
        // Saving what was loaded must give identical bytes, so the text slots must write out
        // exactly as the original values did.
        QVERIFY(SaveStatistics(m_path, loaded, locale));
        QCOMPARE(readAll(m_path), first);
    }

    void noUpdateNoFile()
    {
        UsageFigures f = updatedFigures();
        f.gvarLastUpdated = Variant();
        // Without a last-updated date nothing is saved: no file is created, and an existing file
        // keeps its bytes.
        QVERIFY(!SaveStatistics(m_path, f, Au));
        QVERIFY(!QFile::exists(m_path));
        writeFile(m_path, "kept\r\n");
        QVERIFY(!SaveStatistics(m_path, f, Au));
        QCOMPARE(readAll(m_path), QByteArray("kept\r\n"));
    }

    void noMonthsNoMonthSection()
    {
        UsageFigures f = updatedFigures();
        f.gvarMonthUsage.clear();
        f.gvarMonthLabels.clear();
        QVERIFY(SaveStatistics(m_path, f, Au));
        // The 67 lines are the number, the date, the day count and the 64 day lines. With no
        // months, even the month count line is left out.
        QCOMPARE(readAll(m_path).count('\n'), 67);
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("outcome");  // StatisticsLoad::Outcome
        QTest::addColumn<int>("badLine");
        QTest::addColumn<QStringList>("expected");

        // Outcomes are stored as int because the data column holds int, and load casts the result
        // the same way before comparing.
        const int read = int(StatisticsLoad::Outcome::Read);
        const int bad = int(StatisticsLoad::Outcome::BadLine);
        const QByteArray head = "98.5\r\n" + dateLine() + "\r\n";
        const QString date = QStringLiteral("updated ") + Updated.toString(Qt::ISODate);
        const QStringList nothing{QStringLiteral("unrated Empty"), QStringLiteral("updated Empty"),
                                  QStringLiteral("0 months")};
        const QStringList headOnly{QStringLiteral("unrated single 98.5"), date, QStringLiteral("0 months")};
        // 32 day pairs whose usage is the index and whose label is d followed by the index, so
        // each slot can be recognised.
        QByteArray days = "31\r\n";
        for (int i = 0; i < 32; ++i)
            days += QByteArray::number(i) + "\r\nd" + QByteArray::number(i) + "\r\n";
        QStringList withDays{QStringLiteral("unrated single 98.5"), date};
        for (int i = 0; i < 32; ++i)
            withDays << QStringLiteral("day %1: \"%1\" \"d%1\"").arg(i);
        const auto months = [](int pairs) {
            QByteArray out;
            for (int i = 0; i < pairs; ++i)
                out += "m" + QByteArray::number(i) + "\r\nl" + QByteArray::number(i) + "\r\n";
            return out;
        };
        // Expected figures with count month slots: the first present slots come from the file, and
        // the rest stay Empty.
        const auto monthSlots = [&](int count, int present) {
            QStringList out = withDays;
            out << QStringLiteral("%1 months").arg(count);
            for (int i = 0; i < count; ++i)
                out << (i < present ? QStringLiteral("month %1: \"m%1\" \"l%1\"").arg(i)
                                    : QStringLiteral("month %1: Empty Empty").arg(i));
            return out;
        };

        // An empty file loads without error and leaves every slot Empty.
        QTest::newRow("empty file") << QByteArray() << read << 0 << nothing;
        QTest::newRow("number and date only") << head << read << 0 << headOnly;
        QTest::newRow("blanks around number and date")
            << "  98.5 \r\n " + dateLine() + "  \r\n" << read << 0 << headOnly;
        QTest::newRow("LF line ends") << QByteArray(head).replace("\r\n", "\n") << read << 0 << headOnly;
        QTest::newRow("no line end after the last line") << "98.5\r\n" + dateLine() << read << 0 << headOnly;
        // A day count with no pairs after it leaves every day slot Empty, and the load still
        // succeeds.
        QTest::newRow("last line 3 without line end") << head + "3" << read << 0 << headOnly;
        QTest::newRow("empty first line") << "\r\n" + dateLine() + "\r\n" << bad << 1 << nothing;
        QTest::newRow("first line not a number") << "lots\r\n" + dateLine() + "\r\n" << bad << 1 << nothing;
        // 1e39 is above the largest float, so it counts as a bad first line even though it parses
        // as a number.
        QTest::newRow("first line beyond single precision") << QByteArray("1e39\r\n") << bad << 1 << nothing;
        QTest::newRow("second line not a date")
            << QByteArray("98.5\r\nyesterday\r\n31\r\n") << bad << 2
            << QStringList{QStringLiteral("unrated single 98.5"), QStringLiteral("updated Empty"),
                           QStringLiteral("0 months")};
        QTest::newRow("line 3 not a number") << head + "x\r\n1\r\n" << bad << 3 << headOnly;
        // The day count must fit in 16 signed bits, and 32768 is one past the largest such value.
        QTest::newRow("line 3 beyond 16 bits") << head + "32768\r\n1\r\n" << bad << 3 << headOnly;
        {
            QStringList cut{QStringLiteral("unrated single 98.5"), date, QStringLiteral("day 0: \"0\" \"d0\""),
                            QStringLiteral("day 1: \"1\" Empty"), QStringLiteral("0 months")};
            // The file ends after the usage of day 1, so that day's label stays Empty, and the
            // load still counts as read.
            QTest::newRow("cut short in the day pairs") << head + "31\r\n0\r\nd0\r\n1\r\n" << read << 0 << cut;
        }
        QTest::newRow("days without months") << head + days << read << 0 << withDays + QStringList{QStringLiteral("0 months")};
        QTest::newRow("Null slots come back as text")
            << head + "31\r\nNull\r\nNull\r\n" << read << 0
            << QStringList{QStringLiteral("unrated single 98.5"), date,
                           QStringLiteral("day 0: \"Null\" \"Null\""), QStringLiteral("0 months")};
        // The stored count 40 means 41 month pairs, and all of them are read.
        QTest::newRow("41 months") << head + days + "40\r\n" + months(41) << read << 0 << monthSlots(41, 41);
        // A count of 1 means two months, so the third pair in the file is ignored.
        QTest::newRow("extra lines ignored") << head + days + "1\r\n" + months(3) << read << 0 << monthSlots(2, 2);
        // A count of 3 makes four month slots. The two pairs present fill the first two slots, and
        // the other two stay Empty.
        QTest::newRow("fewer pairs than the count") << head + days + "3\r\n" + months(2) << read << 0
                                                    << monthSlots(4, 2);
        // 2.5 rounds half to even to 2, which means three months.
        QTest::newRow("count rounds half to even") << head + days + "2.5\r\n" + months(3) << read << 0
                                                   << monthSlots(3, 3);
        QTest::newRow("negative month count") << head + days + "-1\r\n" << bad << 68
                                              << withDays + QStringList{QStringLiteral("0 months")};
        QTest::newRow("month count not a number") << head + days + "two\r\n" << bad << 68
                                                  << withDays + QStringList{QStringLiteral("0 months")};
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, outcome);
        QFETCH(int, badLine);
        QFETCH(QStringList, expected);
        writeFile(m_path, file);
        UsageFigures f;
        const StatisticsLoad result = LoadStatistics(m_path, f, Au);
        QCOMPARE(int(result.outcome), outcome);
        // The line number is checked only when the load stopped on a bad line.
        if (result.outcome == StatisticsLoad::Outcome::BadLine)
            QCOMPARE(result.line, badLine);
        QCOMPARE(describe(f), expected);
    }

    void loadKeepsWhatItDoesNotRead()
    {
        // a file of two lines leaves the day and month figures as they were
        UsageFigures f = updatedFigures();
        const UsageFigures before = f;
        writeFile(m_path, "5\r\n" + dateLine() + "\r\n");
        LoadStatistics(m_path, f, Au);
        // The file's 5 replaces the unrated usage, so that one field is put back before comparing.
        // Everything else, including the date read back, must match.
        f.gvarUnratedUsage = before.gvarUnratedUsage;
        QVERIFY(f == before);
    }

    void loadWhatIsNoFile_data()
    {
        QTest::addColumn<QString>("target");  // what Stats.txt is; empty: absent
        QTest::addColumn<int>("outcome");
        const int unreadable = int(StatisticsLoad::Outcome::Unreadable);
        QTest::newRow("absent") << QString() << int(StatisticsLoad::Outcome::NoFile);
        // A link to a path that does not exist counts as no file, just like an absent one.
        QTest::newRow("dangling link") << QStringLiteral("/nonexistent/Stats.txt")
                                       << int(StatisticsLoad::Outcome::NoFile);
        QTest::newRow("directory") << QStringLiteral("<dir>") << unreadable;
        // endless devices and a pipe without a writer: reading them would never end
        QTest::newRow("link to /dev/zero") << QStringLiteral("/dev/zero") << unreadable;
        QTest::newRow("link to /dev/urandom") << QStringLiteral("/dev/urandom") << unreadable;
        QTest::newRow("named pipe") << QStringLiteral("<fifo>") << unreadable;
    }
    void loadWhatIsNoFile()
    {
        QFETCH(QString, target);
        QFETCH(int, outcome);
        QFile::remove(m_path);
        if (target == QStringLiteral("<dir>")) {
            QVERIFY(QDir().mkpath(m_path));
        } else if (target == QStringLiteral("<fifo>")) {
            QVERIFY(mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0);
        } else if (!target.isEmpty()) {
            if (target.startsWith(QStringLiteral("/dev/")) &&
                !std::filesystem::is_character_file(target.toStdString()))
                QSKIP("this machine's device is not a character device");
            QVERIFY(QFile::link(target, m_path));
        }
        UsageFigures f = updatedFigures();
        const UsageFigures before = f;
        QCOMPARE(int(LoadStatistics(m_path, f, Au).outcome), outcome);
        // Whatever the outcome, a load that finds no readable file leaves the figures untouched.
        QVERIFY(f == before);
        // rmdir removes the path in the directory case and remove handles every other case; each
        // call does nothing where the other applies.
        QDir().rmdir(m_path);
        QFile::remove(m_path);
    }

    void loadReadsNoMoreThanAValidFile()
    {
        // a valid head, then a gigabyte (sparse, so it costs no disk) that must not be read
        writeFile(m_path, "98.5\r\n" + dateLine() + "\r\n");
        // Extending the file to 1 GiB after the valid head adds a sparse, zero-filled tail.
        QVERIFY(QFile::resize(m_path, qint64(1) << 30));
        const long before = peakKb();
        UsageFigures f;
        QCOMPARE(LoadStatistics(m_path, f, Au).outcome, StatisticsLoad::Outcome::Oversized);
        // The valid head is stored before the file's size stops the load with Oversized.
        QCOMPARE(f.gvarUnratedUsage, Variant::single(98.5f));
        QCOMPARE(f.gvarLastUpdated, Variant(Updated));
        // Peak memory may rise by less than 64 MB (64 × 1024 kB), far less than the size of the
        // file.
        QVERIFY2(peakKb() - before < 64 * 1024, qPrintable(QString::number(peakKb() - before)));
        QFile::remove(m_path);
    }

    void failedSaveKeepsOldFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("read-only directory") << QStringLiteral("read-only");
        QTest::newRow("write fails part way") << QStringLiteral("file size limit");
        QTest::newRow("larger than a valid file") << QStringLiteral("oversized");
    }

    // A Stats.txt that links to something other than a file: the save is refused and the
    // thing linked to stays what it was (as root, a link to a device would replace the device).
    void saveNeverReplacesWhatIsNotAFile()
    {
        const QString fifo = m_dir.filePath(QStringLiteral("pipe"));
        QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(QFile::link(fifo, m_path));
        // The save throws instead of writing through the link, and the fifo it points to must
        // still be a fifo afterwards.
        QVERIFY_THROWS_EXCEPTION(RuntimeError, SaveStatistics(m_path, updatedFigures(), Au));
        struct stat st{};
        QVERIFY(stat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        QFile::remove(m_path);
        QFile::remove(fifo);
    }
    void failedSaveKeepsOldFile()
    {
        QFETCH(QString, how);
        const QLocale locale = Au;
        // A first save writes the file that the failing save must leave intact.
        QVERIFY(SaveStatistics(m_path, updatedFigures(), locale));
        const QByteArray old = readAll(m_path);
        UsageFigures next = updatedFigures();
        next.gvarDayLabels[0] = Variant(QStringLiteral("changed"));

        struct rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // The guard restores write permission on the directory, the file size limit and the
        // SIGXFSZ handler, even when a check fails early. This lets the temporary directory be
        // removed and lets later tests write normally.
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, SIG_DFL);
        });
        if (how == QStringLiteral("read-only")) {
            QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            // Write access is checked after it was taken away. A user who can still write cannot
            // run this case, so it is skipped.
            if (access(qPrintable(m_dir.path()), W_OK) == 0)
                QSKIP("this user writes into read-only directories (root)");
        } else if (how == QStringLiteral("file size limit")) {
            // Writes past 100 bytes fail (EFBIG) as on a full disk; the signal would end the test.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = saved;
            small.rlim_cur = 100;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        } else {
            // A single label as long as the largest allowed file makes the contents too large to
            // save.
            next.gvarDayLabels[1] = Variant(QString(MaxStatisticsFileSize, QLatin1Char('x')));
        }
        QVERIFY_THROWS_EXCEPTION(RuntimeError, SaveStatistics(m_path, next, locale));
        QCOMPARE(readAll(m_path), old);
        // Only Stats.txt is left in the directory, hidden files included, so the failed save left
        // no partial or temporary file behind.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Stats.txt")});
    }
};

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
