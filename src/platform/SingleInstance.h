#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace brondel {

// One running program per user session. The first process takes a lock file in
// the user's runtime directory and listens on a local socket beside it; a later
// process finds the lock taken and asks the first one, through the socket, to
// bring its main window forward.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString& name = QStringLiteral("brondel"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance; it then holds the lock and
    // answers activation requests until destroyed. False when another live
    // process holds the lock.
    bool tryBecomePrimary();

    // Asks the first instance to come forward and waits for its answer. Retries
    // for up to timeoutMs, because the first instance may hold the lock but not
    // listen yet. Blocking: meant for start-up, before the event loop runs.
    bool activatePrevious(int timeoutMs = 3000);

    bool isPrimary() const;
    // Why the guard could not be set up (the program then runs without it); empty when it was.
    QString problem() const { return m_problem; }
    QString lockFilePath() const;
    QString socketPath() const;

signals:
    // A later instance asked this one to come forward.
    void activateRequested();

private:
    QString m_problem;
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_primary = false;
};

} // namespace brondel
