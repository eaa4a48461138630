/*
 * Runs the program's start-up. It first checks that every hook is set; then, inside services.run,
 * it stops early when another instance runs, or else prepares the engine, adds the logon entry,
 * loads the main window, adds the tray icon and offers the welcome on a first run. It also builds
 * the argument text, manages the logon entry and runs close-down steps that each ignore their own
 * failures.
 */
#include "Startup.h"

#include "General.h"
#include "Services.h"
#include "Settings.h"
#include "platform/Autostart.h"
#include "platform/Browser.h"

#include <QCoreApplication>
#include <stdexcept>

namespace brondel {

QString ArgumentText(const QStringList& arguments)
{
    // Dropping the program name, {"app","-Minimized"} gives "-Minimized", which
    // IsMinimizedArgument accepts.
    return arguments.mid(1).join(QLatin1Char(' '));
}

bool IsMinimizedArgument(const QString& argumentText)
{
    return argumentText.toLower() == QLatin1String("-minimized");
}

bool Main(const QString& argumentText, const Services& services, const MainHooks& hooks)
{
    if (!hooks.anotherInstanceRunning || !hooks.activatePrevInstance || !hooks.prepareEngine || !hooks.addAutoStart ||
        !hooks.loadMainWindow || !hooks.addTrayIcon)
        throw std::logic_error("a start-up step is not wired");

    // Stays true when the body throws, because that error is reported and the program keeps
    // running.
    bool keepRunning = true;
    services.run(QStringLiteral("Main"), [&] {
        if (hooks.anotherInstanceRunning()) {
            keepRunning = false;
            hooks.activatePrevInstance();
            return;
        }
        hooks.prepareEngine();
        hooks.addAutoStart();
        hooks.loadMainWindow(IsMinimizedArgument(argumentText));
        hooks.addTrayIcon();

        // Any text except exactly "true", such as "True", skips the welcome.
        if (services.settings->get(settings::FirstTime) != QLatin1String("true"))
            return;
        const QString text = QStringLiteral("Welcome to the Brondel!\r\n\r\n"
                                            "Since this is the first time that you have run this program you will "
                                            "need to go to the Velkor web site to get a Brondel Id.\r\n\r\n"
                                            "Would you like to be sent there now?");
        const MsgAnswer answer = services.MsgBox(text, MsgButtons::YesNo, MsgIcon::Question);
        // Closed unanswered because the program is ending: the welcome comes again next time.
        if (answer == MsgAnswer::None)
            return;
        if (answer == MsgAnswer::Yes)
            services.browser->open(services.ServiceHost() + QStringLiteral("/velkor/Qorvane/Wizard/Profile.asp?Id="));
        // Reached on both Yes and No, so the welcome comes again only when the box closed
        // unanswered.
        services.settings->set(settings::FirstTime, QStringLiteral("false"));
    });
    return keepRunning;
}

void AddAutoStart()
{
    try {
        autostart::add(QCoreApplication::applicationFilePath(), AppTitle);
    } catch (...) {
    }
}

void RemoveAutoStart()
{
    try {
        autostart::remove();
    } catch (...) {
    }
}

void CloseDown(const std::vector<std::function<void()>>& steps)
{
    for (const auto& step : steps) {
        try {
            if (step)
                step();
        } catch (...) {
            // each failing step is skipped
        }
    }
}

} // namespace brondel
