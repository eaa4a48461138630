/*
 * Turns the session manager's commit-data request into a queryEndSession signal and releases the
 * manager straight away.
 */
#include "SessionEnd.h"

#include <QGuiApplication>
#include <QSessionManager>

namespace brondel {

SessionEnd::SessionEnd(QObject* parent) : QObject(parent)
{
    // Under a plain QCoreApplication the cast fails and the signal never fires.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            emit queryEndSession();
            manager.release();
        });
    }
}

} // namespace brondel
