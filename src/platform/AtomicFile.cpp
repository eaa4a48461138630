#include "AtomicFile.h"

#include "RuntimeError.h"

#include <QSaveFile>

namespace brondel {

void writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QSaveFile out(path);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (ok && permissions)
        out.setPermissions(permissions);
    if (ok)
        ok = out.write(bytes) == bytes.size();
    if (ok)
        ok = out.commit();
    if (!ok) {
        const QString why = out.errorString();
        out.cancelWriting();
        throw RuntimeError(err::PathFileAccess, QStringLiteral("Cannot write %1: %2").arg(path, why));
    }
}

} // namespace brondel
