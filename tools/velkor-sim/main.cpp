// velkor-sim: a local stand-in for the Velkor service and for the speed test
// targets it hands out, with request recording and a small forwarding proxy,
// and optionally for the ISP's usage meter over HTTPS.

#include "SimServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace brondel::sim;

namespace {

// Self-pipe: the signal handler writes to end [1] and the event loop watches end [0]; both stay -1
// until pipe succeeds.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // Only write is called here because it is async-signal-safe and Qt's quit is not; the byte's
    // value does not matter and the result is ignored.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// One row per command-line option; the same table registers options with the parser and then feeds
// their values to SimOptions::set.
struct OptionSpec {
    const char* name;
    const char* valueName; // nullptr for flags
    const char* help;
};

// Names are given without dashes; a row with a valueName takes an argument, and a row without one
// is a flag.
const OptionSpec kOptions[] = {
    {"port", "N", "Main port (0 = any free port; default 0)."},
    {"listen", "ADDR", "Address of every listener (default 127.0.0.1)."},
    {"advertise-host", "HOST", "Host written into the page and site lists (default: the listen address)."},
    {"alias", "HOST", "Further host name that means this process in absolute URIs (repeatable)."},
    {"sites", "N", "Extra listeners offered as upload sites (default 4)."},
    {"pages", "N", "Download pages listed, /files/page1.bin ... (default 8)."},
    {"page-size", "BYTES", "Size of every page (default 1048576)."},
    {"resources-file", "FILE", "Answer the resource request with this file, verbatim."},
    {"hash", "TEXT", "Third field of the resource reply (default abc123)."},
    {"version", "TEXT", "Fourth field of the resource reply (default 3.0)."},
    {"download-delay-ms", "MS", "Wait before answering a page request."},
    {"hold-open", nullptr, "Keep the connection open after sending a page."},
    {"rate-kbit", "N", "Pace page bodies to N kbit/s (0 = unpaced)."},
    {"upload-no-reply", nullptr, "Read uploads but never answer or close."},
    {"upload-read-delay-ms", "MS", "Pause before reading an upload body."},
    {"post-reply", "TEXT", "Body of the results answer (default OK)."},
    {"post-status", "CODE", "HTTP status of the results answer (default 200; 0 = close without answer)."},
    {"post-reply-size", "BYTES", "Fill up (or cut) the results answer's body to BYTES bytes with letters "
                                 "after the reply text (0 = as is)."},
    {"resources-trickle-ms", "MS", "Send the whole resource reply one byte every MS ms (0 = at once)."},
    {"post-trickle-ms", "MS", "Send the whole results answer one byte every MS ms (0 = at once)."},
    {"resources-short-body", "BYTES", "Claim BYTES more in the resource reply's Content-Length than it sends, "
                                      "then close."},
    {"post-short-body", "BYTES", "Claim BYTES more in the results answer's Content-Length than it sends, "
                                 "then close."},
    {"usage-cert", "FILE", "Start the usage meter over HTTPS with this server certificate (PEM; "
                           "further certificates in the file are sent as its chain)."},
    {"usage-key", "FILE", "Unencrypted private key (PEM, RSA or EC) of --usage-cert."},
    {"usage-meter-dir", "DIR", "Start the usage meter; without --usage-cert make a CA and a server certificate "
                               "for loopback with openssl in DIR (kept and used again while valid) and "
                               "print the CA file to trust."},
    {"usage-port", "N", "Port of the usage meter (default 0 = any free port)."},
    {"usage-user", "NAME", "User name the usage meter accepts (default tester)."},
    {"usage-password", "TEXT", "Password the usage meter accepts (default letmein)."},
    {"usage-pages", "DIR", "Serve the usage meter's pages from DIR: smu.html (after a login), sdu.html "
                           "(days), scu.html (months), wrong-password.html, login.html (no session); a file "
                           "missing there is served built in."},
    {"proxy", nullptr, "Forward absolute URIs of other hosts and tunnel CONNECT (the default)."},
    {"no-proxy", nullptr, "Serve every request locally; refuse CONNECT."},
    {"record", "FILE", "Append every request received to FILE."},
    {"verbose", nullptr, "Log every request on stderr."},
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkor-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Local stand-in for the Velkor service and its speed test targets.\n"
            "Control: GET /_sim/requests, /_sim/reset, /_sim/config?name=value&... "
            "(values percent-encoded) on the main port. Run-time names: %1.\n"
            "\n"
            "Usage meter (with --usage-cert/--usage-key or --usage-meter-dir): HTTPS on its own port,\n"
            "printed as \"usage meter on HOST:PORT\" (after \"usage meter CA FILE\" when it made one).\n"
            "  POST /rhwc/smu  form login (USERID, PASSWORD, reqURI; form-decoded, body read only when\n"
            "                  Content-Type is application/x-www-form-urlencoded): smu.html and a\n"
            "                  session cookie, or wrong-password.html and no cookie.\n"
            "  GET /rhwc/sdu, /rhwc/scu (and /rhwc/smu): the page with the session cookie, else\n"
            "                  login.html with status 200 (no redirect).\n"
            "Its requests are recorded with the others, under the usage meter's port.")
            .arg(SimOptions::runtimeNames().join(QStringLiteral(", "))));
    parser.addHelpOption();
    for (const OptionSpec& o : kOptions) {
        // QCommandLineParser adds the leading dashes itself.
        QCommandLineOption opt(QString::fromLatin1(o.name), QString::fromLatin1(o.help));
        if (o.valueName)
            opt.setValueName(QString::fromLatin1(o.valueName));
        parser.addOption(opt);
    }
    parser.process(app);
    // Positional arguments are rejected because every setting is an option; exit status 2 marks
    // usage errors and 1 marks start-up failures.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "velkor-sim: unexpected argument %s\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }

    SimOptions options;
    // Iterates the table, so settings are applied in table order rather than command-line order;
    // if both --proxy and --no-proxy are given, proxy gets "1" first and no-proxy second.
    for (const OptionSpec& o : kOptions) {
        const QString name = QString::fromLatin1(o.name);
        if (!parser.isSet(name))
            continue;
        // A repeated option such as --alias yields one value per occurrence, each passed to set in
        // turn; a flag passes "1" once however often it appears.
        const QStringList values = o.valueName ? parser.values(name) : QStringList{QStringLiteral("1")};
        for (const QString& v : values) {
            const QString err = options.set(name, v);
            if (!err.isEmpty()) {
                std::fprintf(stderr, "velkor-sim: %s\n", qPrintable(err));
                return 2;
            }
        }
    }
    // These checks concern combinations of settings, so they run only after every value is in.
    if (const QString err = options.checkStartOptions(); !err.isEmpty()) {
        std::fprintf(stderr, "velkor-sim: %s\n", qPrintable(err));
        return 2;
    }

    // The pipe exists before the handlers are installed, so a signal never writes to -1.
    if (::pipe(g_signalPipe) != 0) {
        std::perror("velkor-sim: pipe");
        return 1;
    }
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    // Runs in the event loop: it drains the byte and ends app.exec, so main returns normally and
    // server is destroyed.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    SimServer server(options);
    QString error;
    // On failure nothing has been printed on stdout, only the error on stderr.
    if (!server.start(&error)) {
        std::fprintf(stderr, "velkor-sim: %s\n", qPrintable(error));
        return 1;
    }

    // One write, so that a reader that has seen the first line has the rest too.
    QByteArray banner =
        "listening on " + joinHostPort(options.listen, server.mainPort(), false).toUtf8() + '\n';
    // One line per extra listener, in the order sitePorts returns them.
    for (quint16 p : server.sitePorts())
        banner += "upload site " + joinHostPort(options.listen, p, false).toUtf8() + '\n';
    // Printed before the usage meter's address, and only when a CA file was made or found in the
    // directory.
    if (!server.usageCaFile().isEmpty())
        banner += "usage meter CA " + server.usageCaFile().toUtf8() + '\n';
    // Port 0 means no usage meter was started.
    if (server.usagePort() != 0)
        banner += "usage meter on " + joinHostPort(options.listen, server.usagePort(), false).toUtf8() + '\n';
    // Flushed at once because stdout to a pipe is fully buffered, and a waiting reader would
    // otherwise see nothing until exit.
    std::fwrite(banner.constData(), 1, size_t(banner.size()), stdout);
    std::fflush(stdout);

    // Returns after SIGTERM or SIGINT, when the signal pipe's handler calls quit.
    return app.exec();
}
