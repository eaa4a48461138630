#pragma once

#include <QString>

namespace brondel {

class Inet;
class SettingsStore;

// Live proxy and animation options. The options dialog reads its controls; the
// command-line client reads the settings store.
class OptionsPort
{
public:
    virtual ~OptionsPort() = default;
    virtual bool useProxy() const = 0;
    virtual QString proxyServer() const = 0;
    virtual QString httpPort() const = 0;
    virtual QString httpsPort() const = 0;
    virtual bool animateSysTray() const = 0;
};

// The user's Brondel Id as it stands now (the main window's box, or the setting).
class IdPort
{
public:
    virtual ~IdPort() = default;
    virtual QString brondelId() const = 0;
};

enum class CallHome { Download, Upload };

// Asks before the program calls the service on its own. True means go ahead.
class ConsentPort
{
public:
    virtual ~ConsentPort() = default;
    virtual bool askCallHome(CallHome which) = 0;
};

// Shows a reported error to the user and offers to send it; returns when dismissed.
class ErrorReportPort
{
public:
    virtual ~ErrorReportPort() = default;
    virtual void showError(const QString& procedureName, qint32 number, const QString& description) = 0;
};

// Options and Id read straight from the settings store, for a program without windows.
class SettingsOptions : public OptionsPort
{
public:
    explicit SettingsOptions(SettingsStore& store) : m_store(store) {}
    bool useProxy() const override;
    QString proxyServer() const override;
    QString httpPort() const override;
    QString httpsPort() const override;
    bool animateSysTray() const override;

private:
    SettingsStore& m_store;
};

class SettingsId : public IdPort
{
public:
    explicit SettingsId(SettingsStore& store) : m_store(store) {}
    QString brondelId() const override;

private:
    SettingsStore& m_store;
};

// Sets Protocol, RemotePort, Proxy and AccessType of a transfer instance from the
// current options: the service host over HTTP, the usage-meter host over HTTPS.
void ConfigureInet(Inet& inet, const OptionsPort& options, bool https);

} // namespace brondel
