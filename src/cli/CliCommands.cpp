#include "CliCommands.h"

#include "CliPorts.h"
#include "core/Formats.h"
#include "core/General.h"
#include "core/Ports.h"
#include "engine/RandomData.h"
#include "engine/TestRun.h"
#include "engine/frmSpeedTest.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/PasswordProtector.h"
#include "platform/Random.h"
#include "platform/SettingsFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimer>
#include <cstdio>

namespace brondel::cli {

namespace {

const char* const Usage =
    "Usage: brondel-cli run [--yes] [--json]\n"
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
    "  --yes      agree to contact the service without asking (needed without a terminal)\n"
    "  --json     print the result as one JSON object\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 when the service accepted the result; 1 when the run did not complete;\n"
    "2 for a usage error.\n";

void out(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

bool isPassword(const QString& section, const QString& key)
{
    return section == QLatin1String("UI") && key == QLatin1String("Password");
}

// The last message of the log, which names why a run ended.
QString lastLogMessage()
{
    QFile f(LogFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return QString();
    QString line = lines.back();
    // date,message,tick: the message may itself hold commas
    const qsizetype first = line.indexOf(QLatin1Char(','));
    const qsizetype last = line.lastIndexOf(QLatin1Char(','));
    return (first >= 0 && last > first) ? line.mid(first + 1, last - first - 1) : line;
}

int runTest(bool assumeYes, bool json, Terminal& terminal)
{
    TerminalMessageBoxes boxes(terminal);
    TerminalConsent consent(terminal, assumeYes);
    TerminalProgress progress(terminal);
    TerminalErrorReport errors(terminal);
    SettingsOptions options;
    SettingsId id;
    setMessageBoxes(&boxes);
    Ports& p = ports();
    p.options = &options;
    p.id = &id;
    p.consent = &consent;
    p.progress = &progress;
    p.errorReport = &errors;
    const auto restore = qScopeGuard([] {
        ports() = Ports{};
        setMessageBoxes(nullptr);
    });

    if (id.brondelId().trimmed().isEmpty()) {
        terminal.line(QStringLiteral("No Brondel Id is set. Get one at http://") + ServiceHost() +
                      QStringLiteral("/velkor/Qorvane/Wizard/Profile.asp?Id= and store it with:\n"
                                     "  brondel-cli config set UI \"Brondel Id\" YOUR-ID"));
        return 2;
    }

    gstrLatestVersion = AppVersion;
    random().seed(static_cast<std::uint32_t>(clock().tickCount()));
    Inet::installExtraCertificates();
    if (!CreateRandomData())
        return 1;

    RunStatePort runState;
    frmSpeedTest speedTest(&runState);
    if (const QByteArray scale = qgetenv("BRONDEL_TEST_TIMEOUT_SCALE"); !scale.isEmpty()) {
        // Lets tests shorten the attempt time-outs without waiting for the real ones.
        const double f = scale.toDouble();
        frmSpeedTest::Timeouts t;
        t.upload = int(t.upload * f);
        t.download = int(t.download * f);
        t.request = int(t.request * f);
        speedTest.setTimeouts(t);
    }
    speedTest.LoadTestResources();
    QObject::connect(&speedTest, &frmSpeedTest::testStopped, QCoreApplication::instance(),
                     [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    QTimer::singleShot(0, &speedTest, [&] { cmdTestSpeed_Click(speedTest, runState); });
    QCoreApplication::exec();
    progress.hideProgress();

    const bool ok = speedTest.lastPostSucceeded();
    const QString answer = speedTest.lastPostReply();
    if (json) {
        QJsonObject o;
        o[QStringLiteral("ok")] = ok;
        o[QStringLiteral("upload_kbits_per_sec")] = double(speedTest.msngFastestUploadSpeed);
        o[QStringLiteral("upload_site")] = speedTest.mstrFastestUploadSite;
        o[QStringLiteral("download_kbits_per_sec")] = double(speedTest.msngFastestDownloadSpeed);
        o[QStringLiteral("download_page")] = speedTest.mstrFastestDownloadPage;
        o[QStringLiteral("service_answer")] = answer;
        if (!ok)
            o[QStringLiteral("error")] = lastLogMessage();
        out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    } else {
        out(QStringLiteral("Fastest upload:   %1 KBits/sec by %2")
                .arg(SpeedText(speedTest.msngFastestUploadSpeed), speedTest.mstrFastestUploadSite));
        out(QStringLiteral("Fastest download: %1 KBits/sec by %2")
                .arg(SpeedText(speedTest.msngFastestDownloadSpeed), speedTest.mstrFastestDownloadPage));
        out(QStringLiteral("Service answer:   %1").arg(answer));
    }
    if (!ok)
        terminal.line(QStringLiteral("brondel-cli: the test run did not complete: ") + lastLogMessage() +
                      QStringLiteral(" (log: ") + LogFilePath() + QLatin1Char(')'));
    return ok ? 0 : 1;
}

int config(const QStringList& args, Terminal& terminal)
{
    const QString sub = args.value(0);
    SettingsFile& store = SettingsStore();
    if (sub == QLatin1String("list") && args.size() == 1) {
        for (const QString& section : store.sections())
            for (const QString& key : store.keys(section))
                out(QStringLiteral("[%1] %2 = %3")
                        .arg(section, key,
                             isPassword(section, key) ? QStringLiteral("(hidden)") : *store.value(section, key)));
        return 0;
    }
    if (sub == QLatin1String("get") && args.size() == 3) {
        if (isPassword(args[1], args[2])) {
            terminal.line(QStringLiteral("brondel-cli: the password is never printed"));
            return 2;
        }
        const auto v = store.value(args[1], args[2]);
        if (!v) {
            terminal.line(QStringLiteral("brondel-cli: no setting %1 / %2").arg(args[1], args[2]));
            return 1;
        }
        out(*v);
        return 0;
    }
    if (sub == QLatin1String("set") && args.size() == 3 && isPassword(args[1], args[2])) {
        const QString password =
            terminal.readSecret(QStringLiteral("Password (the line is read from standard input):"));
        try {
            WritePassword(password);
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
            WriteSetting(args[1], args[2], args[3]);
        } catch (const RuntimeError& e) {
            terminal.line(QStringLiteral("brondel-cli: ") + e.description());
            return 1;
        }
        return 0;
    }
    std::fputs(Usage, stderr);
    return 2;
}

} // namespace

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
    if (command == QLatin1String("config"))
        return config(arguments.mid(1), terminal);
    std::fputs(Usage, stderr);
    return 2;
}

} // namespace brondel::cli
