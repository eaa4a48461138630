#pragma once

#include "SimOptions.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

namespace brondel::sim {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct UsageAnswer {
    int status = 200;
    QByteArray body;
    HeaderList headers; // besides Content-Type, Content-Length and Connection
};

// The ISP's usage meter as its pages behave towards a browser: a form login
// that hands out a session cookie, and the daily and monthly pages that want
// it. Anything else about HTTP is left to the connection that asks.
class UsageMeter
{
public:
    static constexpr char kCookieName[] = "RHWCSESSIONID";

    explicit UsageMeter(const SimOptions& options) : m_options(options) {}

    UsageAnswer answer(const QByteArray& method, const QByteArray& path, const HeaderList& headers,
                       const QByteArray& body);

    // A page by file name ("sdu.html"): from the pages directory when the file
    // is there, else the built-in one. False with an error text when unreadable.
    bool page(const QString& fileName, QByteArray* out, QString* error) const;

    // application/x-www-form-urlencoded: "+" is a blank, %XX a byte. Keys keep
    // their order; the first of a repeated key is the one a server uses.
    static HeaderList decodeForm(const QByteArray& body);

private:
    bool hasSession(const HeaderList& headers) const;
    bool credentialsMatch(const HeaderList& headers, const QByteArray& body) const;
    UsageAnswer pageAnswer(const QString& fileName, int status = 200) const;

    const SimOptions& m_options;
    QSet<QByteArray> m_sessions;
};

struct UsageTls {
    QSslConfiguration config;
    QString caFile; // set when the certificate was made (or found) in --usage-meter-dir
};

// The usage meter's server certificate: from --usage-cert and --usage-key, or
// a throw-away CA and server certificate made with openssl in --usage-meter-dir
// (kept there and used again while the certificate is valid).
bool prepareUsageTls(const SimOptions& options, UsageTls* out, QString* error);

} // namespace brondel::sim
