#pragma once

#include "Ports.h"
#include "Settings.h"

#include <QString>

namespace brondel {

// What the call-home question tells the user, in the dialogs and on the terminal.
// The trailing blank of the first text belongs to it.
struct CallHomeTexts
{
    QString whatHappens;  // Label1
    QString whatIsSent;   // Label3
    QString howOften;     // Label2
    CheckBoxSetting dontWarn; // the stored "don't warn me" choice
};

inline CallHomeTexts callHomeTexts(CallHome which)
{
    if (which == CallHome::Download)
        return {QStringLiteral("The Brondel is about to connect to the Velkor web site to collect the precompiled "
                               "list of fastest web sites in your country. "),
                QStringLiteral("Other than your Brondel Id, no information will be sent to the Velkor web site."),
                QStringLiteral("This will happen automatically once a week."), settings::CallHomeDownload};
    return {QStringLiteral("The Brondel is about to send your speed test results to the Velkor web site where you "
                           "will be able to view them. "),
            QStringLiteral("Other than your Brondel Id and your speed results, no information will be sent to the "
                           "Velkor web site."),
            QStringLiteral("This will happen automatically every time you run a test"), settings::CallHomeUpload};
}

} // namespace brondel
