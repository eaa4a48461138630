#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace brondel::sim {

// Everything that shapes the simulator's answers. Most fields can also be
// changed while it runs (GET /_sim/config?name=value&...); the listeners
// (listen, port, sites) and the record file are fixed at start.
struct SimOptions {
    QString listen = QStringLiteral("127.0.0.1");
    int port = 0;
    QString advertiseHost; // empty: the listen address, or 127.0.0.1 when that is a wildcard
    QStringList aliases;   // further host names that mean this process in absolute URIs
    int sites = 4;
    int pages = 8;
    qint64 pageSize = 1024 * 1024;
    QString resourcesFile;
    QByteArray hash = "abc123";
    QByteArray version = "3.0";
    int downloadDelayMs = 0;
    bool holdOpen = false;
    qint64 rateKbit = 0; // 0: as fast as the socket takes it
    bool uploadNoReply = false;
    int uploadReadDelayMs = 0;
    QByteArray postReply = "OK";
    int postStatus = 200; // 0: close the connection without any answer
    qint64 postReplySize = 0; // >0: the results answer padded with letters to this many bytes

    // Hostile answers to the resource request and to the results posting.
    int resourcesTrickleMs = 0; // >0: the whole answer one byte at a time, this far apart
    int postTrickleMs = 0;
    qint64 resourcesShortBody = 0; // >0: Content-Length claims this many bytes more than are sent
    qint64 postShortBody = 0;

    // The usage meter: a TLS listener, on only with a certificate (given or made in usageMeterDir).
    int usagePort = 0;
    QString usageCert;
    QString usageKey;
    QString usageMeterDir;
    QByteArray usageUser = "tester";
    QByteArray usagePassword = "letmein";
    QString usagePages; // empty: the built-in pages
    bool proxy = true;
    QString recordFile;
    bool verbose = false;

    // Sets one option by its command-line name (without the dashes). Flags take
    // "1"/"0"/"true"/"false" (empty means true). Returns an error text, or "" when set.
    QString set(const QString& name, const QString& value);

    // Names accepted by set() at run time.
    static QStringList runtimeNames();
    QString effectiveAdvertiseHost() const;
    bool usageMeterWanted() const { return !usageCert.isEmpty() || !usageMeterDir.isEmpty(); }
    // Cross-option checks once every start-up option is set. Returns an error text or "".
    QString checkStartOptions() const;
};

} // namespace brondel::sim
