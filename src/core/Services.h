#pragma once

#include "Ports.h"
#include "platform/MessageBoxes.h"
#include "platform/RuntimeError.h"

#include <QString>
#include <QStringList>
#include <exception>

namespace brondel {

class Browser;
class Clock;
class Random;
class SettingsStore;

// The activity log, Log.txt in the data directory: one line per entry, "date and
// time,message,tick count". Writing never fails towards the caller.
class ActivityLog
{
public:
    ActivityLog(const Clock& clock, QString path);

    void WriteLog(const QString& message) const;
    void DeleteLog() const;
    const QString& path() const { return m_path; }

private:
    const Clock& m_clock;
    QString m_path;
};

// What the program's parts need from outside themselves, handed to each part's
// constructor by whoever puts the program together. A part never looks for a
// service anywhere else; check() at start-up names any that was left out.
struct Services
{
    Clock* clock = nullptr;
    Random* random = nullptr;
    MessageBoxes* messageBoxes = nullptr;
    Browser* browser = nullptr;
    SettingsStore* settings = nullptr;
    ActivityLog* log = nullptr;
    ErrorReportPort* errorReport = nullptr;
    ConsentPort* consent = nullptr;
    OptionsPort* options = nullptr;
    IdPort* id = nullptr;

    QStringList missing() const;
    // Throws std::logic_error naming every service that is not there.
    void check() const;

    void WriteLog(const QString& message) const;
    // Logs the error and shows it to the user, who may send it to the service.
    void ReportError(const QString& procedureName, qint32 number, const QString& description) const;
    // A modal message box titled AppTitle.
    MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon) const;

    // Runs a handler's body; a failure is reported under the handler's name and the
    // handler is left. True when the body ran to its end.
    template <class F>
    bool run(const QString& procedureName, F&& body) const
    {
        try {
            body();
            return true;
        } catch (const RuntimeError& e) {
            ReportError(procedureName, e.number(), e.description());
        } catch (const std::exception& e) {
            ReportError(procedureName, err::InvalidProcedureCall, QString::fromLocal8Bit(e.what()));
        }
        return false;
    }

    QString ServiceHost() const;
    QString UsageMeterHost() const;
    QString brondelId() const { return id->brondelId(); }
};

} // namespace brondel
