/*
 * Implements the activity log and the services bundle's helpers. Logging and error reporting
 * swallow their own failures, so a handler in trouble is never interrupted again. check() lists
 * every unset pointer at once. The forwarding helpers dereference their service without a null
 * test, so check() must pass before they are used.
 */
#include "Services.h"

#include "Formats.h"
#include "General.h"
#include "Settings.h"
#include "platform/AppendFile.h"
#include "platform/Clock.h"

#include <QFile>
#include <stdexcept>

namespace brondel {

ActivityLog::ActivityLog(const Clock& clock, QString path) : m_clock(clock), m_path(std::move(path)) {}

void ActivityLog::WriteLog(const QString& message) const
{
    try {
        // One entry stays one line whatever the message holds (a reply of the service, say).
        QString oneLine = message;
        // Escaping keeps each entry on one line, so "a\r\nb" is logged as the six characters
        // a\r\nb.
        oneLine.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        // Fields are the formatted time, the message and the tick count, and the line ends with CR
        // LF.
        const QString line = FormatLogDateTime(m_clock.now()) + QLatin1Char(',') + oneLine + QLatin1Char(',') +
                             QString::number(m_clock.tickCount()) + QStringLiteral("\r\n");
        appendToFile(m_path, line.toUtf8());
    } catch (...) {
        // the line is lost; the caller goes on
    }
}

void ActivityLog::DeleteLog() const
{
    try {
        QFile::remove(m_path);
    } catch (...) {
    }
}

QStringList Services::missing() const
{
    QStringList names;
    // Each unset pointer adds its name, so the list is empty only when all ten services are set.
    const auto need = [&](const void* p, const char* name) {
        if (!p)
            names << QString::fromLatin1(name);
    };
    need(clock, "clock");
    need(random, "random generator");
    need(messageBoxes, "message boxes");
    need(browser, "browser");
    need(settings, "settings store");
    need(log, "activity log");
    need(errorReport, "error report");
    need(consent, "call-home consent");
    need(options, "options");
    need(id, "Brondel Id");
    return names;
}

void Services::check() const
{
    const QStringList names = missing();
    if (!names.isEmpty())
        throw std::logic_error(("services not wired: " + names.join(QStringLiteral(", "))).toStdString());
}

void Services::WriteLog(const QString& message) const
{
    log->WriteLog(message);
}

void Services::ReportError(const QString& procedureName, qint32 number, const QString& description) const
{
    // The log entry is written before the dialog, so the error is recorded even if showing it
    // fails.
    WriteLog(QStringLiteral("Error occurred in ") + procedureName + QStringLiteral(": ") + QString::number(number) +
             QStringLiteral(", ") + description);
    try {
        errorReport->showError(procedureName, number, description);
    } catch (...) {
        // reporting must never raise a second error into the failing handler
    }
}

MsgAnswer Services::MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon) const
{
    return messageBoxes->show(text, AppTitle, buttons, icon);
}

QString Services::ServiceHost() const
{
    return settings->get(settings::ServiceHost);
}

QString Services::UsageMeterHost() const
{
    return settings->get(settings::UsageMeterHost);
}

} // namespace brondel
