#pragma once

#include <QString>

namespace brondel {

class Inet;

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

// The progress window as the engine drives it.
class ProgressPort
{
public:
    virtual ~ProgressPort() = default;
    virtual void SetOverallProgress(int percentageComplete) = 0;
    virtual void SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement) = 0;
    virtual bool cancelRequested() const = 0;  // mblnCancel
    virtual void resetCancel() = 0;             // StopTest sets mblnCancel back to False
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    // The Cancel action, also invoked from the main window's button and the tray menu.
    virtual void requestCancel() {}
};

// Where the program's parts find each other's ports. The composition root fills it.
struct Ports
{
    OptionsPort* options = nullptr;
    IdPort* id = nullptr;
    ConsentPort* consent = nullptr;
    ErrorReportPort* errorReport = nullptr;
    ProgressPort* progress = nullptr;
};

Ports& ports();

// Options and Id read straight from the settings store, for code without windows.
class SettingsOptions : public OptionsPort
{
public:
    bool useProxy() const override;
    QString proxyServer() const override;
    QString httpPort() const override;
    QString httpsPort() const override;
    bool animateSysTray() const override;
};

class SettingsId : public IdPort
{
public:
    QString brondelId() const override;
};

// The live options and Id, or the stored ones when no window provides them (early at
// start, or in a program without windows).
const OptionsPort& CurrentOptions();
QString CurrentBrondelId();

// Sets Protocol, RemotePort, Proxy and AccessType of a transfer instance from the
// current options: the service host over HTTP, the usage-meter host over HTTPS.
void ConfigureInet(Inet& inet, const OptionsPort& options, bool https);

} // namespace brondel
