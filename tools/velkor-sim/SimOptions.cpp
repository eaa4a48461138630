/*
 * Sets and checks the simulator's options from a name and a text value, as given on the command
 * line or in a runtime config request. set() dispatches on the name, reads numbers and flags
 * through two helpers that check ranges, and reports problems as an error text. runtimeNames()
 * lists which names may be set again while the simulator runs. checkStartOptions() checks
 * combinations once every start option is in. effectiveAdvertiseHost() picks the host to hand out.
 */
#include "SimOptions.h"

#include <QFileInfo>
#include <QHostAddress>

namespace brondel::sim {

namespace {

// The value is trimmed and lower-cased first, so " YES " is true; empty is true, so a bare
// "--verbose" switches on. Anything unlisted, such as "2", clears *ok.
bool toFlag(const QString& value, bool* ok)
{
    const QString v = value.trimmed().toLower();
    *ok = true;
    if (v.isEmpty() || v == u"1" || v == u"true" || v == u"yes" || v == u"on")
        return true;
    if (v == u"0" || v == u"false" || v == u"no" || v == u"off")
        return false;
    *ok = false;
    return false;
}

// Answers are built whole in memory; this keeps a typo from eating it all.
constexpr qint64 kMaxReplyBytes = qint64(256) * 1024 * 1024;

// The value is read as a qlonglong and checked against the bounds before the cast, so T(n) cannot
// truncate: a port of "70000" fails the range check, and *out is written only on success.
template <typename T> bool toNumber(const QString& value, T min, T max, T* out)
{
    bool ok = false;
    const qlonglong n = value.trimmed().toLongLong(&ok);
    if (!ok || n < qlonglong(min) || n > qlonglong(max))
        return false;
    *out = T(n);
    return true;
}

} // namespace

QString SimOptions::set(const QString& name, const QString& value)
{
    // Both lambdas capture the option's name and value by reference, for their messages.
    const auto badNumber = [&] { return QStringLiteral("bad number for --%1: %2").arg(name, value); };
    const auto flag = [&](bool* target) {
        bool ok = false;
        const bool b = toFlag(value, &ok);
        if (!ok)
            return QStringLiteral("bad flag value for --%1: %2").arg(name, value);
        *target = b;
        return QString();
    };
    // One day in milliseconds, 86,400,000, which fits in an int.
    constexpr int maxMs = 24 * 3600 * 1000;

    if (name == u"listen") {
        // QHostAddress parses only literal addresses, so a host name such as "localhost" is
        // refused here.
        if (QHostAddress(value).isNull())
            return QStringLiteral("--listen needs an IP address: %1").arg(value);
        listen = value;
    } else if (name == u"port") {
        if (!toNumber(value, 0, 65535, &port))
            return badNumber();
    } else if (name == u"advertise-host") {
        advertiseHost = value;
    } else if (name == u"alias") {
        // Appends, so the option may be given several times, each time adding one name.
        aliases.append(value);
    } else if (name == u"sites") {
        if (!toNumber(value, 0, 1000, &sites))
            return badNumber();
    } else if (name == u"pages") {
        if (!toNumber(value, 0, 100000, &pages))
            return badNumber();
    } else if (name == u"page-size") {
        // The upper bound 2^31 exceeds int, and mixing the int literal with a qint64 bound would
        // make deduction of T ambiguous, hence the explicit qint64.
        if (!toNumber<qint64>(value, 0, qint64(1) << 31, &pageSize))
            return badNumber();
    } else if (name == u"resources-file") {
        resourcesFile = value;
    } else if (name == u"hash") {
        hash = value.toUtf8();
    } else if (name == u"version") {
        version = value.toUtf8();
    } else if (name == u"download-delay-ms") {
        if (!toNumber(value, 0, maxMs, &downloadDelayMs))
            return badNumber();
    } else if (name == u"hold-open") {
        return flag(&holdOpen);
    } else if (name == u"rate-kbit") {
        if (!toNumber<qint64>(value, 0, qint64(1) << 40, &rateKbit))
            return badNumber();
    } else if (name == u"upload-no-reply") {
        return flag(&uploadNoReply);
    } else if (name == u"upload-read-delay-ms") {
        if (!toNumber(value, 0, maxMs, &uploadReadDelayMs))
            return badNumber();
    } else if (name == u"post-reply") {
        postReply = value.toUtf8();
    } else if (name == u"post-status") {
        // 0 is allowed (close without an answer); any other value must lie in 100–999, so 50 is
        // refused.
        if (!toNumber(value, 0, 999, &postStatus) || (postStatus != 0 && postStatus < 100))
            return badNumber();
    } else if (name == u"post-reply-size") {
        if (!toNumber<qint64>(value, 0, kMaxReplyBytes, &postReplySize))
            return badNumber();
    } else if (name == u"resources-trickle-ms") {
        if (!toNumber(value, 0, maxMs, &resourcesTrickleMs))
            return badNumber();
    } else if (name == u"post-trickle-ms") {
        if (!toNumber(value, 0, maxMs, &postTrickleMs))
            return badNumber();
    } else if (name == u"resources-short-body") {
        if (!toNumber<qint64>(value, 0, kMaxReplyBytes, &resourcesShortBody))
            return badNumber();
    } else if (name == u"post-short-body") {
        if (!toNumber<qint64>(value, 0, kMaxReplyBytes, &postShortBody))
            return badNumber();
    } else if (name == u"usage-port") {
        if (!toNumber(value, 0, 65535, &usagePort))
            return badNumber();
    } else if (name == u"usage-cert") {
        usageCert = value;
    } else if (name == u"usage-key") {
        usageKey = value;
    } else if (name == u"usage-meter-dir") {
        usageMeterDir = value;
    } else if (name == u"usage-user") {
        usageUser = value.toUtf8();
    } else if (name == u"usage-password") {
        usagePassword = value.toUtf8();
    } else if (name == u"usage-pages") {
        // Caught here rather than at the first request, where a typo would
        // quietly bring back the built-in pages.
        if (!value.isEmpty() && !QFileInfo(value).isDir())
            return QStringLiteral("--usage-pages needs a directory: %1").arg(value);
        usagePages = value;
    } else if (name == u"proxy") {
        return flag(&proxy);
    } else if (name == u"no-proxy") {
        // The value is read as a flag and inverted: a bare "--no-proxy" sets proxy to false, and
        // "--no-proxy=0" sets it to true.
        bool off = false;
        const QString err = flag(&off);
        if (err.isEmpty())
            proxy = !off;
        return err;
    } else if (name == u"record") {
        recordFile = value;
    } else if (name == u"verbose") {
        return flag(&verbose);
    } else {
        return QStringLiteral("unknown option: %1").arg(name);
    }
    // An empty text means the option was set.
    return {};
}

// Names left out of this list (listen, port, alias, sites, usage-port, usage-cert, usage-key,
// usage-meter-dir and record) can only be set at start.
QStringList SimOptions::runtimeNames()
{
    return {QStringLiteral("advertise-host"),
            QStringLiteral("pages"),
            QStringLiteral("page-size"),
            QStringLiteral("resources-file"),
            QStringLiteral("hash"),
            QStringLiteral("version"),
            QStringLiteral("download-delay-ms"),
            QStringLiteral("hold-open"),
            QStringLiteral("rate-kbit"),
            QStringLiteral("upload-no-reply"),
            QStringLiteral("upload-read-delay-ms"),
            QStringLiteral("post-reply"),
            QStringLiteral("post-status"),
            QStringLiteral("post-reply-size"),
            QStringLiteral("resources-trickle-ms"),
            QStringLiteral("post-trickle-ms"),
            QStringLiteral("resources-short-body"),
            QStringLiteral("post-short-body"),
            QStringLiteral("usage-user"),
            QStringLiteral("usage-password"),
            QStringLiteral("usage-pages"),
            QStringLiteral("proxy"),
            QStringLiteral("verbose")};
}

QString SimOptions::checkStartOptions() const
{
    // A certificate and a key must be given together or not at all.
    if (usageCert.isEmpty() != usageKey.isEmpty())
        return QStringLiteral("--usage-cert and --usage-key go together");
    // A usage port alone is refused, since the meter runs only with a certificate or a meter
    // directory.
    if (usagePort != 0 && !usageMeterWanted())
        return QStringLiteral("--usage-port needs --usage-cert and --usage-key, or --usage-meter-dir");
    return {};
}

// A wildcard listen address cannot be dialled, so it is replaced by loopback; any other listen
// address is returned as it is.
QString SimOptions::effectiveAdvertiseHost() const
{
    if (!advertiseHost.isEmpty())
        return advertiseHost;
    const QHostAddress a(listen);
    if (a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6 || a == QHostAddress::Any)
        return QStringLiteral("127.0.0.1");
    return listen;
}

} // namespace brondel::sim
