/*
 * Serves the usage meter's pages to a caller that has already parsed an HTTP request, and builds
 * the TLS configuration they are served with. answer routes on path and method. A form POST whose
 * USERID and PASSWORD match the options gets smu.html plus a fresh session id, which is stored in
 * m_sessions and sent as a cookie. Later requests that bring a known cookie get the page they ask
 * for instead of login.html. Pages come from the override directory when the file is there, else
 * from built-in resources. prepareUsageTls either loads a given certificate and key, or makes a CA
 * and server certificate with the openssl command and keeps them in a directory for reuse while
 * they are valid.
 */
#include "UsageMeter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <optional>

namespace brondel::sim {

namespace {

// Header names compare case-insensitively, the first matching header wins, and an absent header
// yields an empty array.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QByteArray newSessionId()
{
    quint32 words[4];
    // 128 bits from the system generator, hex-encoded: 16 bytes become 32 uppercase hex digits,
    // the same value stored in m_sessions and sent in the cookie.
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toUpper();
}

} // namespace

HeaderList UsageMeter::decodeForm(const QByteArray& body)
{
    HeaderList out;
    // Splitting "a=1&&b" gives an empty middle piece, which the next line skips.
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        // A pair without "=", such as "flag", becomes key "flag" with an empty value; only the
        // first "=" splits, so "k=a=b" gives value "a=b".
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // "+" first: a "%2B" must come out as a plus, not a blank.
        key = QByteArray::fromPercentEncoding(key.replace('+', ' '));
        // Example: "reqURI=%2Frhwc+x" decodes to key "reqURI" and value "/rhwc x".
        value = QByteArray::fromPercentEncoding(value.replace('+', ' '));
        out.append({key, value});
    }
    return out;
}

bool UsageMeter::credentialsMatch(const HeaderList& headers, const QByteArray& body) const
{
    // A form handler reads the body only when it is declared a form.
    const QByteArray type = headerValue(headers, "Content-Type").split(';').value(0).trimmed();
    if (type.compare("application/x-www-form-urlencoded", Qt::CaseInsensitive) != 0)
        return false;
    const HeaderList form = decodeForm(body);
    // Field names match exactly, and the first of a repeated one counts, as
    // with a servlet's getParameter.
    const auto field = [&form](const QByteArray& key) -> std::optional<QByteArray> {
        for (const auto& [k, v] : form)
            if (k == key)
                return v;
        return std::nullopt;
    };
    const std::optional<QByteArray> user = field("USERID");
    const std::optional<QByteArray> password = field("PASSWORD");
    // Both fields must be present, and each must equal its option byte for byte after decoding.
    return user && password && *user == m_options.usageUser && *password == m_options.usagePassword;
}

bool UsageMeter::hasSession(const HeaderList& headers) const
{
    for (const auto& [name, value] : headers) {
        if (name.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        // Every Cookie header is searched; within one, pairs are separated by ";" and trimmed of
        // surrounding blanks.
        for (const QByteArray& part : value.split(';')) {
            const QByteArray cookie = part.trimmed();
            const qsizetype eq = cookie.indexOf('=');
            // eq > 0 rejects a pair with an empty name; the name must equal kCookieName exactly
            // and the value must be an id this object issued.
            if (eq > 0 && cookie.left(eq) == kCookieName && m_sessions.contains(cookie.mid(eq + 1)))
                return true;
        }
    }
    return false;
}

bool UsageMeter::page(const QString& fileName, QByteArray* out, QString* error) const
{
    // Built-in pages sit under this Qt resource prefix; the override directory replaces only the
    // files it actually contains, one file at a time.
    QString path = QStringLiteral(":/usage-pages/") + fileName;
    if (!m_options.usagePages.isEmpty()) {
        const QString own = QDir(m_options.usagePages).filePath(fileName);
        if (QFileInfo::exists(own))
            path = own;
    }
    QFile f(path);
    // On failure *out is left untouched and *error names the path tried and Qt's reason.
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    *out = f.readAll();
    return true;
}

UsageAnswer UsageMeter::pageAnswer(const QString& fileName, int status) const
{
    UsageAnswer a;
    QString error;
    // page fills a.body on success; on failure the body becomes an escaped error page and the
    // given status is not used.
    if (!page(fileName, &a.body, &error)) {
        a.status = 500;
        a.body = "<html><body><h1>500 Internal Server Error</h1><p>" + error.toHtmlEscaped().toUtf8() +
                 "</p></body></html>\n";
        return a;
    }
    a.status = status;
    return a;
}

UsageAnswer UsageMeter::answer(const QByteArray& method, const QByteArray& path, const HeaderList& headers,
                               const QByteArray& body)
{
    // Computed for every request but ignored by the POST branch, so logging in again while holding
    // a cookie still issues a new session.
    const bool session = hasSession(headers);
    if (path == "/rhwc/smu" && method == "POST") {
        if (!credentialsMatch(headers, body))
            return pageAnswer(QStringLiteral("wrong-password.html"));
        UsageAnswer a = pageAnswer(QStringLiteral("smu.html"));
        // A session is issued only when smu.html could be read; a 500 answer carries no cookie.
        if (a.status == 200) {
            const QByteArray id = newSessionId();
            // No member here removes an id, so each one stays accepted for the life of this
            // object.
            m_sessions.insert(id);
            a.headers.append(
                {"Set-Cookie", QByteArray(kCookieName) + '=' + id + "; Path=/; Secure; HttpOnly"});
        }
        return a;
    }
    // Like the real thing, a missing session gets the login form with status
    // 200 rather than a redirect or an error status.
    if (path == "/rhwc/smu")
        return pageAnswer(session ? QStringLiteral("smu.html") : QStringLiteral("login.html"));
    if (path == "/rhwc/sdu")
        return pageAnswer(session ? QStringLiteral("sdu.html") : QStringLiteral("login.html"));
    if (path == "/rhwc/scu")
        return pageAnswer(session ? QStringLiteral("scu.html") : QStringLiteral("login.html"));
    // Paths match exactly, so anything else, such as "/rhwc/sdu/", gets this fixed 404 page.
    UsageAnswer a;
    a.status = 404;
    a.body = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n";
    return a;
}

// ---- certificate ----

namespace {

bool runOpenssl(const QString& dir, const QStringList& args, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // Merged channels make the text captured for the error include openssl's stderr.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // 120000 ms is two minutes; if the program cannot be started at all, waitForFinished returns
    // false and errorString says why.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2 %3")
                     .arg(args.value(0), p.errorString(), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

// Names the server certificate is good for: loopback always, and whatever the
// simulator was told it is reached by.
QString subjectAltNames(const SimOptions& o)
{
    QStringList names{QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1"),
                      QStringLiteral("DNS:localhost")};
    // The listen address, the advertised host and every alias are all candidates.
    QStringList hosts{o.listen, o.effectiveAdvertiseHost()};
    hosts += o.aliases;
    for (const QString& h : hosts) {
        const QHostAddress a(h);
        QString entry;
        if (a.isNull())
            entry = QStringLiteral("DNS:") + h;
        else if (a != QHostAddress::AnyIPv4 && a != QHostAddress::AnyIPv6 && a != QHostAddress::Any)
            entry = QStringLiteral("IP:") + a.toString();
        // An empty host would give a bare "DNS:" entry and is dropped.
        if (!entry.isEmpty() && !h.isEmpty() && !names.contains(entry))
            names.append(entry);
    }
    return names.join(QStringLiteral(", "));
}

bool makeCertificates(const SimOptions& o, const QDir& d, QString* error)
{
    // openssl reads the [v3_ca] section for the CA and [v3_server] for the server certificate; %1
    // receives the subject alternative names.
    const QString config = QStringLiteral(R"([req]
distinguished_name = dn
prompt = no

[dn]
CN = velkor-sim usage meter CA

[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[v3_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = %1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)")
                               .arg(subjectAltNames(o));
    QFile cnf(d.filePath(QStringLiteral("openssl.cnf")));
    if (!cnf.open(QIODevice::WriteOnly) || cnf.write(config.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(cnf.fileName(), cnf.errorString());
        return false;
    }
    cnf.close();
    const QString dir = d.path();
    // Shifting a random 64-bit value right by one keeps it below 2^63, so the serial is positive;
    // for example, 0xffffffffffffffff becomes 0x7fffffffffffffff.
    const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::system()->generate64() >> 1, 0, 16);
    // The steps stop at the first failure, which leaves its message in *error. First a self-signed
    // CA and its key are made. Then a server key and request are made, with the subject set by
    // -subj rather than the [dn] section. Last, the server certificate is signed by the CA with
    // the v3_server extensions.
    const bool ok =
        runOpenssl(dir,
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"),
                    QStringLiteral("-days"), QStringLiteral("365"), QStringLiteral("-config"),
                    QStringLiteral("openssl.cnf"), QStringLiteral("-extensions"), QStringLiteral("v3_ca")},
                   error) &&
        runOpenssl(dir,
                   {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-config"),
                    QStringLiteral("openssl.cnf")},
                   error) &&
        runOpenssl(dir,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
                    QStringLiteral("ca.key"), QStringLiteral("-set_serial"), serial, QStringLiteral("-days"),
                    QStringLiteral("365"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                    QStringLiteral("-extfile"), QStringLiteral("openssl.cnf"), QStringLiteral("-extensions"),
                    QStringLiteral("v3_server")},
                   error);
    // Without the CA's key nobody can sign anything else that a program
    // pointed at ca.pem would trust.
    for (const char* name : {"ca.key", "server.csr", "openssl.cnf"})
        QFile::remove(d.filePath(QString::fromLatin1(name)));
    // The removal above runs whether or not openssl succeeded; only on success is server.key
    // limited to owner read and write.
    if (ok)
        QFile::setPermissions(d.filePath(QStringLiteral("server.key")), QFile::ReadOwner | QFile::WriteOwner);
    return ok;
}

bool stillValid(const QString& certFile)
{
    // A missing or unreadable file gives an empty list and so counts as invalid; only the first
    // certificate is checked, and it must outlive the next 24 hours.
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(certFile, QSsl::Pem);
    return !certs.isEmpty() && certs.first().expiryDate() > QDateTime::currentDateTimeUtc().addDays(1);
}

} // namespace

bool prepareUsageTls(const SimOptions& o, UsageTls* out, QString* error)
{
    // Checked first, so a build without a TLS backend fails before any openssl run.
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("this Qt has no TLS support");
        return false;
    }
    // With --usage-cert the given files are used as they are, and out->caFile is not set.
    QString certFile = o.usageCert;
    QString keyFile = o.usageKey;
    if (certFile.isEmpty()) {
        // Made absolute so the reported CA path does not depend on the working directory;
        // mkpath(".") creates the directory and any missing parents, and succeeds when it already
        // exists.
        const QDir d(QFileInfo(o.usageMeterDir).absoluteFilePath());
        if (!d.mkpath(QStringLiteral("."))) {
            *error = QStringLiteral("cannot create %1").arg(d.path());
            return false;
        }
        certFile = d.filePath(QStringLiteral("server.pem"));
        keyFile = d.filePath(QStringLiteral("server.key"));
        out->caFile = d.filePath(QStringLiteral("ca.pem"));
        // Made once and kept, so that BRONDEL_CA_FILE stays good across restarts.
        const bool reuse = QFileInfo::exists(out->caFile) && QFileInfo::exists(keyFile) && stillValid(certFile);
        // A missing ca.pem or server.key, or a server.pem that expires within a day, leads to a
        // new CA and server pair that overwrites the old files.
        if (!reuse && !makeCertificates(o, d, error))
            return false;
    }

    // Every certificate in the file is kept: the first is the server's own and the rest are sent
    // as its chain.
    QList<QSslCertificate> chain = QSslCertificate::fromPath(certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(certFile);
        return false;
    }
    QFile kf(keyFile);
    if (!kf.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(keyFile, kf.errorString());
        return false;
    }
    const QByteArray pem = kf.readAll();
    // Tried as RSA first, then as EC; a passphrase-protected key parses as neither, since no
    // passphrase is given.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted RSA or EC private key in %1").arg(keyFile);
        return false;
    }

    out->config = QSslConfiguration::defaultConfiguration();
    out->config.setLocalCertificateChain(chain);
    out->config.setPrivateKey(key);
    // The server does not ask clients for a certificate.
    out->config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

} // namespace brondel::sim
