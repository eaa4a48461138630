#pragma once

#include <QObject>

namespace brondel {

// Tells when the desktop asks whether the session may end (the session manager's
// commit-data request). The answer is always yes: the program lets itself close.
class SessionEnd : public QObject
{
    Q_OBJECT
public:
    explicit SessionEnd(QObject* parent = nullptr);

signals:
    void queryEndSession();
};

} // namespace brondel
