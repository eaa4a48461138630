#include "TestCa.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtDebug>

namespace brondel::test {

namespace {

// Both requests use the req and dn sections; the server's subject is overridden by -subj. v3_ca
// marks the CA certificate, and v3_server, passed as the extension file when signing, gives the
// server certificate names for both the IP and localhost.
const char kConfig[] = R"([req]
distinguished_name = dn
prompt = no

[dn]
CN = Brondel Test CA

[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[v3_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

bool runOpenssl(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // The wait is limited to 120000 ms, two minutes; failing to start, timing out, crashing or a
    // nonzero exit all count as failure, and the merged output is logged.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "openssl" << args.join(QLatin1Char(' ')) << "failed:" << p.errorString()
                             << p.readAll();
        return false;
    }
    return true;
}

} // namespace

TestCa makeTestCa(const QString& dir)
{
    TestCa ca;
    ca.dir = dir;
    const QDir d(dir);
    ca.caFile = d.filePath(QStringLiteral("ca.pem"));
    ca.certFile = d.filePath(QStringLiteral("server.pem"));
    ca.keyFile = d.filePath(QStringLiteral("server.key"));

    QFile config(d.filePath(QStringLiteral("openssl.cnf")));
    // mkpath(".") creates the directory itself, parents included; any failure here returns before
    // ok is assigned.
    if (!d.mkpath(QStringLiteral(".")) || !config.open(QIODevice::WriteOnly) || config.write(kConfig) < 0)
        return ca;
    config.close();

    // Shifting right by one clears the top bit, keeping the random serial below 2^63 so it stays
    // positive, and it is written in hex with a 0x prefix.
    const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64() >> 1, 0, 16);
    // The && chain stops at the first failing step; keys are written unencrypted (-nodes) and both
    // certificates last 30 days.
    ca.ok =
        runOpenssl(dir, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                         QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                         QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                         QStringLiteral("-config"), QStringLiteral("openssl.cnf"),
                         QStringLiteral("-extensions"), QStringLiteral("v3_ca")}) &&
        runOpenssl(dir, {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-config"),
                         QStringLiteral("openssl.cnf")}) &&
        runOpenssl(dir,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-set_serial"), serial,
                    QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-out"),
                    QStringLiteral("server.pem"), QStringLiteral("-extfile"), QStringLiteral("openssl.cnf"),
                    QStringLiteral("-extensions"), QStringLiteral("v3_server")});
    return ca;
}

} // namespace brondel::test
