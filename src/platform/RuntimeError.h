#pragma once

#include <QString>
#include <exception>

namespace brondel {

// A run-time failure with a number and a description, as the error reporter
// shows and posts them. Thrown by any routine; caught by the handler helper.
class RuntimeError : public std::exception
{
public:
    RuntimeError(qint32 number, QString description)
        : m_number(number), m_description(std::move(description)), m_what(m_description.toUtf8())
    {
    }
    qint32 number() const noexcept { return m_number; }
    const QString& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    qint32 m_number;
    QString m_description;
    QByteArray m_what;
};

// Error numbers used across the program.
namespace err {
constexpr qint32 Overflow = 6;
constexpr qint32 SubscriptOutOfRange = 9;
constexpr qint32 TypeMismatch = 13;
constexpr qint32 FileNotFound = 53;
constexpr qint32 FileAlreadyOpen = 55;
constexpr qint32 DiskFull = 61;
constexpr qint32 InputPastEnd = 62;
constexpr qint32 PermissionDenied = 70;
constexpr qint32 PathFileAccess = 75;
constexpr qint32 InvalidProcedureCall = 5;
constexpr qint32 StillExecuting = 35764;  // a transfer instance is busy
constexpr qint32 InvalidUrl = 35750;
constexpr qint32 SettingsUnwritable = 75;
} // namespace err

} // namespace brondel
