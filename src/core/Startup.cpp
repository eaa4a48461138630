#include "Startup.h"

#include "General.h"
#include "platform/Autostart.h"
#include "platform/Browser.h"
#include "platform/Clock.h"
#include "platform/Random.h"

#include <QCoreApplication>

namespace brondel {

QString ArgumentText(const QStringList& arguments)
{
    return arguments.mid(1).join(QLatin1Char(' '));
}

bool IsMinimizedArgument(const QString& argumentText)
{
    return argumentText.toLower() == QLatin1String("-minimized");
}

bool Main(const QString& argumentText, const MainHooks& hooks)
{
    bool keepRunning = true;
    RunHandler(QStringLiteral("Main"), [&] {
        if (hooks.anotherInstanceRunning && hooks.anotherInstanceRunning()) {
            keepRunning = false;
            if (hooks.activatePrevInstance)
                hooks.activatePrevInstance();
            return;
        }
        gstrLatestVersion = AppVersion;
        random().seed(static_cast<std::uint32_t>(clock().tickCount()));
        if (hooks.createRandomData)
            hooks.createRandomData();
        if (hooks.loadTestResources)
            hooks.loadTestResources();
        if (hooks.addAutoStart)
            hooks.addAutoStart();
        if (hooks.loadMainWindow)
            hooks.loadMainWindow(IsMinimizedArgument(argumentText));
        if (hooks.addTrayIcon)
            hooks.addTrayIcon();

        if (ReadSetting(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("true")) !=
            QLatin1String("true"))
            return;
        const QString text = QStringLiteral("Welcome to the Brondel!\r\n\r\n"
                                            "Since this is the first time that you have run this program you will "
                                            "need to go to the Velkor web site to get a Brondel Id.\r\n\r\n"
                                            "Would you like to be sent there now?");
        if (MsgBox(text, MsgButtons::YesNo, MsgIcon::Question) == MsgAnswer::Yes)
            browser().open(ServiceHost() + QStringLiteral("/velkor/Qorvane/Wizard/Profile.asp?Id="));
        WriteSetting(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("false"));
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
