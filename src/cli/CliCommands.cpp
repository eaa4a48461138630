/*
 * Implements the command-line client. RunCli picks run, usage or config from the first argument.
 * run and usage each build their own ProgramBase and plug terminal-backed ports (boxes, consent,
 * errors, options, Id, browser) into its Services in place of the tray program's windows. They
 * then drive the same engine, frmSpeedTest or UsageMonitor, inside QCoreApplication::exec, which a
 * queued finishing signal quits. Afterwards they print the outcome as text or as one JSON object
 * and turn it into exit status 0, 1 or 2. config reads and writes the settings file directly, with
 * the program's spelling of names and the password kept off the command line.
 */
#include "CliCommands.h"

#include "CliPorts.h"
#include "core/Formats.h"
#include "core/ProgramBase.h"
#include "engine/RandomData.h"
#include "engine/frmSpeedTest.h"
#include "platform/Browser.h"
#include "platform/Paths.h"
#include "platform/SettingsFile.h"
#include "usage/Statistics.h"
#include "usage/UsageMonitor.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

namespace brondel::cli {

namespace {

// Printed to standard output for --help, and to standard error, with status 2, for any arguments
// the parsers reject.
const char* const Usage =
    "Usage: brondel-cli run [--yes] [--json]\n"
    "       brondel-cli usage [--json]\n"
    "       brondel-cli config list\n"
    "       brondel-cli config get SECTION KEY\n"
    "       brondel-cli config set SECTION KEY VALUE\n"
    "       brondel-cli config set UI Password      (the password is read from standard input)\n"
    "\n"
    "Measures the upstream and downstream speed of your broadband line against the Velkor\n"
    "service's test sites and posts the result under your Brondel Id, with the same settings\n"
    "and files as the tray program.\n"
    "\n"
    "  run        one test run; prints the fastest speeds and the service's answer\n"
    "  usage      one usage update from the ISP's usage meter with the stored account; prints\n"
    "             the month's unrated usage and the daily and monthly rows, keeps Stats.txt\n"
    "  --yes      agree to contact the service without asking (needed without a terminal)\n"
    "  --json     print the result as one JSON object\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 when the service accepted the result and a speed was measured (usage: when\n"
    "all three pages arrived); 1 when the run did not complete or measured nothing; 2 for a\n"
    "usage error or a missing Brondel Id.\n";

// Converted to the local 8-bit encoding and flushed at once, so a reader at the other end of a
// pipe gets each result line as soon as it is printed.
void out(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Compares with case; config rewrites typed names to the program's spelling before calling it, so
// a typed "ui password" is caught as well.
bool isPassword(const QString& section, const QString& key)
{
    return section == settings::Password.sectionName() && key == settings::Password.keyName();
}

// Shared by the JSON error field and the terminal line, so both forms say the same thing.
const QString NothingMeasured = QStringLiteral("no speed could be measured in either direction");

// What a speed line says: the speed and where, or that nothing was measured.
QString speedLine(const QString& label, float speed, const QString& where)
{
    // Zero or a negative speed counts as not measured; for example, an upload speed of 0 prints
    // "Fastest upload:   none measured".
    if (speed <= 0)
        return label + QStringLiteral("none measured");
    return label + QStringLiteral("%1 KBits/sec by %2").arg(SpeedText(speed), printable(where));
}

// Lets tests shorten the attempt time-outs without waiting for the real ones.
frmSpeedTest::Timeouts scaledTimeouts()
{
    frmSpeedTest::Timeouts t;
    if (const QByteArray scale = qgetenv("BRONDEL_TEST_TIMEOUT_SCALE"); !scale.isEmpty()) {
        const double f = scale.toDouble();
        if (f > 0) {
            t.upload = int(t.upload * f);
            t.download = int(t.download * f);
            t.request = int(t.request * f);
        }
    }
    return t;
}

// The order of the checks matters: an unusable settings file (status 1) and a blank Id (status 2)
// both stop before the engine is prepared, and a payload without random data stops before any
// test. Only then does the run happen, inside exec.
int runTest(bool assumeYes, bool json, Terminal& terminal)
{
    ProgramBase base;
    Services& services = base.services;
    SettingsStore& store = *services.settings;
    TerminalMessageBoxes boxes(terminal);
    TerminalConsent consent(terminal, store, assumeYes);
    TerminalProgress progress(terminal);
    TerminalErrorReport errors(terminal);
    SettingsOptions options(store);
    SettingsId id(store);
    // No browser on a headless machine: the address is printed instead.
    struct PrintingBrowser : Browser
    {
        Terminal& terminal;
        explicit PrintingBrowser(Terminal& t) : terminal(t) {}
        bool open(const QString& address) override
        {
            terminal.line(QStringLiteral("Open in a browser: ") + addressToUrlText(address));
            return true;
        }
    } browser(terminal);
    services.messageBoxes = &boxes;
    services.consent = &consent;
    services.errorReport = &errors;
    services.options = &options;
    services.id = &id;
    services.browser = &browser;

    if (const QString problem = store.problem(); !problem.isEmpty()) {
        terminal.line(QStringLiteral("brondel-cli: ") + problem + QStringLiteral("; nothing was tested."));
        return 1;
    }
    if (id.brondelId().trimmed().isEmpty()) {
        terminal.line(QStringLiteral("No Brondel Id is set. Get one at http://") + services.ServiceHost() +
                      QStringLiteral("/velkor/Qorvane/Wizard/Profile.asp?Id= and store it with:\n"
                                     "  brondel-cli config set UI \"Brondel Id\" YOUR-ID"));
        return 2;
    }

    RandomPayload payload(services, RandomDataPath());
    frmSpeedTest speedTest(services, payload);
    // Set before PrepareEngine, so every attempt of this run uses the scaled limits.
    speedTest.setTimeouts(scaledTimeouts());
    PrepareEngine(services, payload, speedTest);
    if (payload.gstrRandomData().isEmpty())
        return 1;
    // The tray program renews the saved test sites weekly; a client run applies the same rule.
    speedTest.tmrGetTestResources_Timer();

    // The engine itself is the context object, so these connections end with it when runTest
    // returns.
    QObject::connect(&speedTest, &frmSpeedTest::overallProgress, &speedTest,
                     [&](int p) { progress.SetOverallProgress(p); });
    QObject::connect(&speedTest, &frmSpeedTest::testProgress, &speedTest,
                     [&](int p, const QString& d, bool a) { progress.SetTestProgress(p, d, a); });
    // Queued, so the quit is handled by the loop after the code that emitted runFinished has
    // returned; exec below then returns.
    QObject::connect(&speedTest, &frmSpeedTest::runFinished, QCoreApplication::instance(),
                     [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    // Started by a zero timer, so the first step already runs inside exec, where the run's later
    // signals, runFinished among them, can be delivered.
    QTimer::singleShot(0, &speedTest, [&] { speedTest.RunUploadSpeedTest(RunRequest{}); });
    QCoreApplication::exec();
    progress.hideProgress();

    const RunOutcome& outcome = speedTest.lastOutcome();
    // A posting that measured nothing in either direction is no result worth a success.
    const bool ok = outcome.completed() && !outcome.measuredNothing();
    // One compact object on one line. error holds NothingMeasured when the run completed but found
    // no speed, and otherwise the outcome's own sentence.
    if (json) {
        QJsonObject o;
        o[QStringLiteral("ok")] = ok;
        o[QStringLiteral("outcome")] = RunOutcome::kindName(outcome.kind);
        if (!ok)
            o[QStringLiteral("error")] = outcome.completed() ? NothingMeasured : outcome.sentence;
        o[QStringLiteral("upload_kbits_per_sec")] = double(outcome.uploadSpeed);
        o[QStringLiteral("upload_site")] = outcome.uploadSite;
        o[QStringLiteral("download_kbits_per_sec")] = double(outcome.downloadSpeed);
        o[QStringLiteral("download_page")] = outcome.downloadPage;
        // The service's answer is elided for display in both the JSON and the text form.
        o[QStringLiteral("service_answer")] = ElideForDisplay(outcome.serviceAnswer);
        out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    } else {
        out(speedLine(QStringLiteral("Fastest upload:   "), outcome.uploadSpeed, outcome.uploadSite));
        out(speedLine(QStringLiteral("Fastest download: "), outcome.downloadSpeed, outcome.downloadPage));
        out(QStringLiteral("Service answer:   %1").arg(printable(ElideForDisplay(outcome.serviceAnswer))));
    }
    // Failure reasons, with the log's path, go to the terminal, apart from the result lines that
    // out prints.
    if (!outcome.completed())
        terminal.line(QStringLiteral("brondel-cli: the test run did not complete: ") + printable(outcome.sentence) +
                      QStringLiteral(" (log: ") + services.log->path() + QLatin1Char(')'));
    else if (outcome.measuredNothing())
        terminal.line(QStringLiteral("brondel-cli: ") + NothingMeasured + QStringLiteral(" (log: ") +
                      services.log->path() + QLatin1Char(')'));
    // For example, a completed run with upload and download both 0 gives ok false and status 1.
    return ok ? 0 : 1;
}

// The client shows nothing while the pages arrive; it reports at the end.
class QuietUsageDisplay : public UsageDisplay
{
public:
    void ShowMonthTotal() override {}
    void ShowLastUpdated() override {}
    bool byDay() const override { return false; }
    bool byMonth() const override { return false; }
    void DisplayDayGraph() override {}
    void DisplayMonthGraph() override {}
};

// Empty or Null becomes JSON null. Text passes through unchanged, and any other type is formatted
// with the C locale, so numbers get a decimal point whatever the user's locale.
QJsonValue jsonOf(const Variant& v)
{
    if (v.isEmpty() || v.isNull())
        return QJsonValue();
    if (v.type() == Variant::Type::Text)
        return v.text();
    return v.toText(QLocale::c());
}

// Wired like runTest but without progress, and with consent never assumed. The steps run in order:
// the settings check, then the account, then Stats.txt, then one monitor update in a loop ended by
// finished or by a time-out, then the save, and the printing comes last.
int usage(bool json, Terminal& terminal)
{
    ProgramBase base;
    Services& services = base.services;
    SettingsStore& store = *services.settings;
    TerminalMessageBoxes boxes(terminal);
    TerminalErrorReport errors(terminal);
    TerminalConsent consent(terminal, store, false);
    SettingsOptions options(store);
    SettingsId id(store);
    struct NoBrowser : Browser
    {
        bool open(const QString&) override { return false; }
    } browser;
    services.messageBoxes = &boxes;
    services.errorReport = &errors;
    services.consent = &consent;
    services.options = &options;
    services.id = &id;
    services.browser = &browser;
    if (const QString problem = store.problem(); !problem.isEmpty()) {
        terminal.line(QStringLiteral("brondel-cli: ") + problem + QStringLiteral("; no usage update was made."));
        return 1;
    }

    QString username;
    QString password;
    // Either read can throw RuntimeError; it is reported and nothing is sent, with status 1.
    try {
        username = store.get(settings::Username);
        password = store.get(settings::Password);
    } catch (const RuntimeError& e) {
        terminal.line(QStringLiteral("brondel-cli: ") + e.description() + QStringLiteral(" No usage update was made."));
        return 1;
    }
    // As the window's Update button: nothing is sent without an account.
    if (username.isEmpty() || password.isEmpty()) {
        terminal.line(QStringLiteral("You must enter your Telstra Bigpond username and password.\n"
                                     "Store them with:\n"
                                     "  brondel-cli config set UI Username YOUR-NAME\n"
                                     "  brondel-cli config set UI Password   (reads the password from standard input)"));
        return 2;
    }

    // Loaded before the update and saved after it, so the file keeps the history across runs of
    // either program.
    const QString statsPath = paths::appFile(QStringLiteral("Stats.txt"));
    UsageFigures figures;
    LoadStatistics(statsPath, figures);
    QuietUsageDisplay display;
    UsageMonitor monitor(services, figures, display);
    bool allPages = false;
    bool ended = false;
    // ended tells a finished update apart from the time-out below, which also quits the loop;
    // allPages records whether all three pages arrived.
    QObject::connect(&monitor, &UsageMonitor::finished, QCoreApplication::instance(), [&](bool all) {
        allPages = all;
        ended = true;
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
    // No usage update is timed out by itself; the client does not wait for ever.
    QTimer::singleShot(120000, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    // Started from inside exec, so the replies of the page requests are handled by the loop.
    QTimer::singleShot(0, &monitor, [&] {
        monitor.GetUsageStatistics(username, password);
    });
    QCoreApplication::exec();
    // Reaching here with ended false means the two-minute timer quit the loop; allPages stays
    // false, so the status is 1.
    if (!ended)
        terminal.line(QStringLiteral("brondel-cli: the usage meter did not answer in time"));

    // Kept as the tray program keeps it when it ends.
    try {
        // A failure to save is reported but does not change the exit status.
        SaveStatistics(statsPath, figures);
    } catch (const RuntimeError& e) {
        terminal.line(QStringLiteral("brondel-cli: ") + e.description());
    }

    // Pairs labels with amounts up to the shorter list; for example, 31 labels and 30 amounts give
    // at most 30 rows, each taken only when both entries are text.
    const auto rows = [&](const auto& labels, const auto& amounts) {
        QList<QPair<QString, QString>> out;
        for (qsizetype i = 0; i < qsizetype(labels.size()) && i < qsizetype(amounts.size()); ++i)
            // Slots kept as "Null" or left empty in Stats.txt are no rows.
            if (labels[i].type() == Variant::Type::Text && amounts[i].type() == Variant::Type::Text &&
                !labels[i].text().isEmpty() && labels[i].text() != QLatin1String("Null"))
                out.append({labels[i].text(), amounts[i].text()});
        return out;
    };
    // A wrong account's login reply holds no figure, yet all three pages arrive.
    const bool ok = allPages && monitor.unratedUsageRead();
    const auto daily = rows(figures.gvarDayLabels, figures.gvarDayUsage);
    const auto monthly = rows(figures.gvarMonthLabels, figures.gvarMonthUsage);
    if (json) {
        QJsonObject o;
        o[QStringLiteral("ok")] = ok;
        o[QStringLiteral("unrated_mb")] = jsonOf(figures.gvarUnratedUsage);
        // An ISO date only when the value holds a Date; any other value gives null.
        o[QStringLiteral("last_updated")] =
            figures.gvarLastUpdated.type() == Variant::Type::Date
                ? QJsonValue(figures.gvarLastUpdated.date().toString(Qt::ISODate))
                : QJsonValue();
        // The same code writes both arrays; each row is an object whose label and mb are strings,
        // as stored.
        for (auto [key, list] : {std::pair{QStringLiteral("daily"), &daily}, std::pair{QStringLiteral("monthly"), &monthly}}) {
            QJsonArray a;
            for (const auto& [label, mb] : *list)
                a.append(QJsonObject{{QStringLiteral("label"), label}, {QStringLiteral("mb"), mb}});
            o[key] = a;
        }
        out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    } else {
        // "unknown" when no figure is held; otherwise the figure's text as stored.
        out(QStringLiteral("Unrated usage this month: %1 MB")
                .arg(figures.gvarUnratedUsage.isEmpty() ? QStringLiteral("unknown")
                                                        : printable(figures.gvarUnratedUsage.toText())));
        out(QStringLiteral("Daily:"));
        for (const auto& [label, mb] : daily)
            out(QStringLiteral("  %1  %2 MB").arg(printable(label), printable(mb)));
        out(QStringLiteral("Monthly:"));
        for (const auto& [label, mb] : monthly)
            out(QStringLiteral("  %1  %2 MB").arg(printable(label), printable(mb)));
    }
    // An incomplete update is reported before an empty figure; both end with status 1.
    if (!allPages)
        terminal.line(QStringLiteral("brondel-cli: the usage update did not complete (log: ") + services.log->path() +
                      QLatin1Char(')'));
    else if (!ok)
        terminal.line(QStringLiteral("brondel-cli: the usage meter's page held no usage figure; "
                                     "are the user name and password right?"));
    return ok ? 0 : 1;
}

// The arguments are checked and normalised before the settings are opened, so a rejected set
// writes nothing.
int config(const QStringList& given, Terminal& terminal)
{
    const QString sub = given.value(0);
    QStringList args = given;
    // Only get and set with at least a section and a key take part in the name matching.
    if ((sub == QLatin1String("get") || sub == QLatin1String("set")) && args.size() >= 3) {
        // Names as the program spells them, whatever the case typed: "ui password" must not
        // store a password in the clear under a key nothing reads.
        bool known = false;
        // Each entry is compared without case; a match replaces both typed names with the entry's
        // own spelling, so the isPassword checks below see exactly what they compare against.
        for (const settings::Entry& e : settings::all()) {
            if (args[1].compare(QLatin1String(e.section), Qt::CaseInsensitive) == 0 &&
                args[2].compare(QLatin1String(e.key), Qt::CaseInsensitive) == 0) {
                args[1] = QLatin1String(e.section);
                args[2] = QLatin1String(e.key);
                known = true;
            }
        }
        // An unknown name is only a note for set; get goes on and reports that no such setting
        // exists.
        if (!known && sub == QLatin1String("set"))
            terminal.line(QStringLiteral("brondel-cli: note: Brondel does not read %1 / %2; it is stored all the same")
                              .arg(printable(args[1]), printable(args[2])));
        // Bytes that are not UTF-8 arrive as U+FFFD and could not be stored as given.
        if (sub == QLatin1String("set") && args.join(QString()).contains(QChar::ReplacementCharacter)) {
            terminal.line(QStringLiteral("brondel-cli: the setting is not valid UTF-8 text; nothing was stored"));
            return 1;
        }
    }
    ProgramBase base;
    SettingsStore& store = *base.services.settings;
    if (const QString problem = store.problem(); !problem.isEmpty()) {
        terminal.line(QStringLiteral("brondel-cli: ") + problem);
        return 1;
    }
    SettingsFile& file = store.file();
    // list takes no further arguments. Each value is present, because its key came from keys(),
    // and the password shows only as "(hidden)".
    if (sub == QLatin1String("list") && args.size() == 1) {
        for (const QString& section : file.sections())
            for (const QString& key : file.keys(section))
                out(QStringLiteral("[%1] %2 = %3")
                        .arg(section, key,
                             isPassword(section, key) ? QStringLiteral("(hidden)")
                                                      : printable(*file.value(section, key))));
        return 0;
    }
    if (sub == QLatin1String("get") && args.size() == 3) {
        // Asking for the password is treated as a usage error, status 2, so its value never
        // reaches the output.
        if (isPassword(args[1], args[2])) {
            terminal.line(QStringLiteral("brondel-cli: the password is never printed"));
            return 2;
        }
        const auto v = file.value(args[1], args[2]);
        // A missing setting gives status 1, kept apart from the usage errors that give 2.
        if (!v) {
            terminal.line(QStringLiteral("brondel-cli: no setting %1 / %2").arg(args[1], args[2]));
            return 1;
        }
        out(*v);
        return 0;
    }
    // Three arguments naming the password read it from standard input; the four-argument form
    // below refuses it.
    if (sub == QLatin1String("set") && args.size() == 3 && isPassword(args[1], args[2])) {
        const std::optional<QString> password =
            terminal.readSecret(QStringLiteral("Password (the line is read from standard input):"));
        // No line at all is a mistake (an empty pipe), not a wish to clear the password.
        if (!password) {
            terminal.line(QStringLiteral("brondel-cli: no password was given; the stored one is unchanged "
                                         "(an empty line clears it)"));
            return 1;
        }
        try {
            // Stored through the Password entry rather than WriteSetting, and only after a line
            // was actually read; an empty line clears it.
            store.set(settings::Password, *password);
        } catch (const RuntimeError& e) {
            terminal.line(QStringLiteral("brondel-cli: ") + e.description());
            return 1;
        }
        return 0;
    }
    if (sub == QLatin1String("set") && args.size() == 4) {
        if (isPassword(args[1], args[2])) {
            terminal.line(QStringLiteral("brondel-cli: give the password on standard input, not on the command line"));
            return 2;
        }
        try {
            // Worked out before the write, by comparing the stored Id with the new one; setting
            // the same Id again keeps the saved test sites.
            const bool newId = args[1] == settings::BrondelId.sectionName() &&
                               args[2] == settings::BrondelId.keyName() && store.get(settings::BrondelId) != args[3];
            store.WriteSetting(args[1], args[2], args[3]);
            // The saved test sites and the hash belong to the Id, as in the main window.
            if (newId)
                frmSpeedTest::DeleteTestResources();
        } catch (const RuntimeError& e) {
            terminal.line(QStringLiteral("brondel-cli: ") + e.description());
            return 1;
        }
        return 0;
    }
    // Any other subcommand or argument count prints the usage text to standard error, with status
    // 2.
    std::fputs(Usage, stderr);
    return 2;
}

} // namespace

// --help, -h and --version are found anywhere in the list and win over any command; for example,
// "config set --help" prints the help text.
int RunCli(const QStringList& arguments, Terminal& terminal)
{
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        out(QStringLiteral("brondel-cli " BRONDEL_VERSION));
        return 0;
    }
    const QString command = arguments.value(0);
    if (command == QLatin1String("run")) {
        // run takes --yes and --json in any order, even repeated; any other argument is a usage
        // error.
        bool yes = false, json = false;
        for (const QString& a : arguments.mid(1)) {
            if (a == QLatin1String("--yes"))
                yes = true;
            else if (a == QLatin1String("--json"))
                json = true;
            else {
                std::fputs(Usage, stderr);
                return 2;
            }
        }
        return runTest(yes, json, terminal);
    }
    if (command == QLatin1String("usage")) {
        const QStringList rest = arguments.mid(1);
        // usage takes either nothing or exactly --json.
        if (rest.isEmpty() || rest == QStringList{QStringLiteral("--json")})
            return usage(!rest.isEmpty(), terminal);
        std::fputs(Usage, stderr);
        return 2;
    }
    if (command == QLatin1String("config"))
        return config(arguments.mid(1), terminal);
    std::fputs(Usage, stderr);
    return 2;
}

} // namespace brondel::cli
