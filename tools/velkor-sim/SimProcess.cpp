/*
 * Runs the simulator as a child process for tests and talks to it over plain HTTP/1.0. start()
 * launches it, reads its standard output until the banner lines expected from the arguments have
 * arrived, and records the host, the main port, the upload sites, and the usage meter's port and
 * CA file. stop() terminates the child and reports whether it exited cleanly. get() is the one
 * request path; requests(), reset() and configure() build on it through bodyOf() and, for the
 * request log, parseRecords(). start() must succeed before the request helpers have a port to
 * connect to.
 */
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpSocket>

namespace brondel::test {

namespace {

constexpr int kStartMs = 15000;
constexpr int kRequestMs = 15000;

// What the start-up banner will hold: the main listener's line, one line per
// upload site, and the usage meter's line last when it is on.
struct ExpectedBanner {
    int sites = 4;
    bool usageMeter = false;
};

// Accepts "--sites N" and "--sites=N" ("--sites=2" gives mid(8) = "2"); the default of 4 matches
// SimOptions. Any argument starting with --usage-cert or --usage-meter-dir makes the usage meter's
// line expected.
ExpectedBanner expectedBanner(const QStringList& args)
{
    ExpectedBanner b;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--sites" && i + 1 < args.size())
            b.sites = args[i + 1].toInt();
        else if (a.startsWith(u"--sites="))
            b.sites = a.mid(8).toInt();
        else if (a.startsWith(u"--usage-cert") || a.startsWith(u"--usage-meter-dir"))
            b.usageMeter = true;
    }
    return b;
}

} // namespace

SimProcess::SimProcess() = default;

SimProcess::~SimProcess()
{
    // Stops the child, so a failing test leaves no simulator running.
    stop();
}

QString SimProcess::program()
{
    return QStringLiteral(VELKOR_SIM_PATH);
}

bool SimProcess::start(const QStringList& extraArgs)
{
    // Any earlier process is stopped first, so start() may be called again.
    stop();
    m_process = std::make_unique<QProcess>();
    // The child's standard error goes straight to the test's output; standard output is kept for
    // reading the banner.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(program(), extraArgs);
    if (!m_process->waitForStarted(kStartMs))
        return false;

    const ExpectedBanner expected = expectedBanner(extraArgs);
    m_sites.clear();
    m_port = 0;
    m_usagePort = 0;
    m_usageCaFile.clear();
    const auto complete = [&] {
        return m_port != 0 && m_sites.size() >= expected.sites && (!expected.usageMeter || m_usagePort != 0);
    };
    // The port is the text after the last colon ("host:1234" gives 1234), so colons inside an IPv6
    // host stay in the host part.
    const auto portOf = [](const QString& hostPort) {
        return quint16(hostPort.mid(hostPort.lastIndexOf(u':') + 1).toUInt());
    };
    QByteArray out;
    const QDeadlineTimer deadline(kStartMs);
    // Only whole lines are consumed, and a partial line waits for more output; a single deadline
    // covers the whole start-up rather than each read.
    while (!complete()) {
        if (!out.contains('\n')) {
            // Making a certificate can take the usage meter a few seconds.
            if (deadline.hasExpired() || !m_process->waitForReadyRead(int(deadline.remainingTime())))
                return false;
            out += m_process->readAllStandardOutput();
            continue;
        }
        const qsizetype eol = out.indexOf('\n');
        const QString l = QString::fromUtf8(out.left(eol)).trimmed();
        out.remove(0, eol + 1);
        // The prefixes are 13, 12 and 15 characters long, which sets each mid() offset.
        if (l.startsWith(u"listening on ")) {
            const QString hp = l.mid(13);
            m_host = hp.left(hp.lastIndexOf(u':'));
            m_port = portOf(hp);
        } else if (l.startsWith(u"upload site ")) {
            m_sites.append(l.mid(12));
        } else if (l.startsWith(u"usage meter CA ")) {
            m_usageCaFile = l.mid(15);
        } else if (l.startsWith(u"usage meter on ")) {
            m_usagePort = portOf(l.mid(15));
        }
    }
    // A wildcard bind is replaced by loopback so that test clients can connect to it.
    if (m_host == u"0.0.0.0")
        m_host = QStringLiteral("127.0.0.1");
    return m_port != 0;
}

bool SimProcess::stop()
{
    if (!m_process)
        return false;
    // Clean only on a normal exit with code 0 after terminate(); a process that has to be killed
    // never counts as clean.
    bool clean = false;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (m_process->waitForFinished(kStartMs)) {
            clean = m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
        } else {
            m_process->kill();
            m_process->waitForFinished(kStartMs);
        }
    }
    m_process.reset();
    m_port = 0;
    m_usagePort = 0;
    return clean;
}

QString SimProcess::hostPort() const
{
    return m_host + u':' + QString::number(m_port);
}

QString SimProcess::usageHostPort() const
{
    return m_host + u':' + QString::number(m_usagePort);
}

// HTTP/1.0 has the server close after answering, so reading runs until the socket leaves the
// connected state or 15 s pass; a failed connect gives an empty result.
QByteArray SimProcess::get(const QByteArray& target) const
{
    QTcpSocket s;
    s.connectToHost(m_host, m_port);
    if (!s.waitForConnected(kRequestMs))
        return {};
    s.write("GET " + target + " HTTP/1.0\r\n\r\n");
    QByteArray answer;
    const QDeadlineTimer deadline(kRequestMs);
    while (s.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // At least 1 ms, so the wait never receives a zero timeout once the deadline is nearly
        // spent.
        s.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        answer += s.readAll();
    }
    // Picks up data that arrived together with the close.
    answer += s.readAll();
    return answer;
}

QByteArray SimProcess::bodyOf(const QByteArray& response)
{
    // The body starts after the first blank line; an answer without one gives an empty body.
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

QList<QByteArray> SimProcess::requests() const
{
    return parseRecords(bodyOf(get("/_sim/requests")));
}

bool SimProcess::reset() const
{
    return bodyOf(get("/_sim/reset")) == "OK";
}

bool SimProcess::configure(const QByteArray& query) const
{
    return bodyOf(get("/_sim/config?" + query)) == "OK";
}

QList<QByteArray> SimProcess::parseRecords(const QByteArray& text, QList<quint16>* ports)
{
    // "=== <n> <port> <length>\n" + exactly <length> bytes + "\n", repeated.
    QList<QByteArray> out;
    qsizetype pos = 0;
    // Stops at the first malformed header or truncated record and returns what was read so far.
    // For "=== 1 8080 5\nhello\n" it yields "hello" with port 8080, and the step past the closing
    // newline ends the loop.
    while (pos < text.size()) {
        const qsizetype eol = text.indexOf('\n', pos);
        if (eol < 0 || !text.mid(pos, 4).startsWith("=== "))
            break;
        const QList<QByteArray> fields = text.mid(pos + 4, eol - pos - 4).split(' ');
        if (fields.size() != 3)
            break;
        bool ok = false;
        const qsizetype length = fields[2].toLongLong(&ok);
        if (!ok || eol + 1 + length > text.size())
            break;
        out.append(text.mid(eol + 1, length));
        if (ports)
            ports->append(quint16(fields[1].toUInt()));
        pos = eol + 1 + length + 1;
    }
    return out;
}

} // namespace brondel::test
