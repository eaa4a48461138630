#pragma once

#include <QObject>

class QSocketNotifier;

namespace brondel {

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, a service manager, Ctrl+C)
// into a signal on the event loop, so that the program can end in order and
// keep what it holds in memory. One per process.
class ExitSignals : public QObject
{
    Q_OBJECT
public:
    explicit ExitSignals(QObject* parent = nullptr);
    ~ExitSignals() override;

signals:
    void exitRequested(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace brondel
