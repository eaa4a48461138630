#pragma once

#include <QMetaType>
#include <QString>
#include <functional>

namespace brondel {

// Idle: no run. Running: a run is under way. Cancelling: the user asked to cancel
// and the run has not reached its next check point yet.
enum class RunState { Idle, Running, Cancelling };

// How a run is started.
struct RunRequest
{
    bool scheduled = false; // started by the schedule, not by the user
    // Whether the main window is visible, asked when the run needs to know (a run
    // with nobody watching shows no progress window and asks no questions).
    std::function<bool()> mainWindowVisible;
};

// How a run ended, for whoever shows or prints it.
struct RunOutcome
{
    enum class Kind {
        Completed,          // the service answered "OK"
        Refused,            // the service answered something else
        Declined,           // the user did not agree to contact the service
        Cancelled,          // the user cancelled
        NoResources,        // the list of test sites could not be fetched or used
        NoTarget,           // no upload site or download page was left to try
        RequestFailed,      // a request to the service failed
        SettingsUnreadable, // the settings file cannot be read
        Failed,             // an internal error stopped the run
    };

    Kind kind = Kind::Failed;
    QString sentence;      // why, in words a user understands
    QString serviceAnswer; // the posting's reply, when one arrived
    float uploadSpeed = 0;   // KBits/sec, 0 when none was measured
    QString uploadSite;
    float downloadSpeed = 0;
    QString downloadPage;
    bool scheduled = false;

    bool completed() const { return kind == Kind::Completed; }
    bool measuredNothing() const { return uploadSpeed <= 0 && downloadSpeed <= 0; }
    static QString kindName(Kind kind); // "completed", "refused", ... for scripts
};

} // namespace brondel

Q_DECLARE_METATYPE(brondel::RunOutcome)
Q_DECLARE_METATYPE(brondel::RunState)
