#pragma once

#include "core/Ports.h"
#include "core/Services.h"
#include "core/Settings.h"
#include "platform/Browser.h"
#include "platform/Clock.h"
#include "platform/MessageBoxes.h"
#include "platform/Paths.h"
#include "platform/Random.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace brondel::test {

// A clock that stands still until told otherwise.
class ManualClock : public Clock
{
public:
    QDateTime now() const override { return nowValue; }
    qint32 tickCount() const override { return tickValue; }
    QDateTime nowValue = QDateTime(QDate(2026, 12, 14), QTime(9, 47, 1));
    qint32 tickValue = 0;
};

// Records every box and answers from a queue; an empty queue answers OK or No.
class ScriptedMessageBoxes : public MessageBoxes
{
public:
    struct Shown
    {
        QString text;
        QString title;
        MsgButtons buttons;
        MsgIcon icon;
    };
    MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons, MsgIcon icon) override
    {
        shown.append({text, title, buttons, icon});
        if (!answers.isEmpty())
            return answers.takeFirst();
        return buttons == MsgButtons::OK ? MsgAnswer::OK : MsgAnswer::No;
    }
    void nextAnswer(MsgAnswer a) { answers.append(a); }
    QList<Shown> shown;
    QList<MsgAnswer> answers;
};

// Records the addresses instead of opening them.
class RecordingBrowser : public Browser
{
public:
    bool open(const QString& address) override
    {
        opened.append(address);
        return result;
    }
    QStringList opened;
    bool result = true;
};

// Records reported errors instead of showing them.
class RecordingErrorReport : public ErrorReportPort
{
public:
    struct Call
    {
        QString name;
        qint32 number;
        QString description;
    };
    void showError(const QString& n, qint32 num, const QString& d) override { calls.append({n, num, d}); }
    QList<Call> calls;
};

// Agrees or refuses as told, and records what it was asked.
class ScriptedConsent : public ConsentPort
{
public:
    bool askCallHome(CallHome which) override
    {
        asked << which;
        return which == CallHome::Download ? download : upload;
    }
    bool download = true;
    bool upload = true;
    QList<CallHome> asked;
};

// Options as plain values.
class FixedOptions : public OptionsPort
{
public:
    bool useProxy() const override { return proxy; }
    QString proxyServer() const override { return server; }
    QString httpPort() const override { return port; }
    QString httpsPort() const override { return securePort.isEmpty() ? port : securePort; }
    bool animateSysTray() const override { return animate; }
    bool proxy = false;
    QString server;
    QString port;
    QString securePort;
    bool animate = true;
};

// Every service a part may ask for, as test doubles, over the settings file and
// the log of the test's own XDG directories. Replace any pointer in services.
class TestServices
{
public:
    TestServices()
        : settings(std::make_unique<SettingsStore>(paths::configDir() + QStringLiteral("/settings.ini"))),
          log(std::make_unique<ActivityLog>(clock, paths::appFile(QStringLiteral("Log.txt")))), id(*settings)
    {
        services.clock = &clock;
        services.random = &random;
        services.messageBoxes = &boxes;
        services.browser = &browser;
        services.settings = settings.get();
        services.log = log.get();
        services.errorReport = &errors;
        services.consent = &consent;
        services.options = &options;
        services.id = &id;
    }
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    ManualClock clock;
    MersenneRandom random;
    ScriptedMessageBoxes boxes;
    RecordingBrowser browser;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<ActivityLog> log;
    RecordingErrorReport errors;
    ScriptedConsent consent;
    FixedOptions options;
    SettingsId id;
    Services services;
};

} // namespace brondel::test
