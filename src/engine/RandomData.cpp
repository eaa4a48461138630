#include "RandomData.h"

#include "core/Formats.h"
#include "core/General.h"
#include "core/Ports.h"
#include "platform/Paths.h"
#include "platform/Random.h"

#include <QFile>
#include <QSaveFile>

namespace brondel {

QString RandomDataPath()
{
    return paths::appFile(QStringLiteral("RandomData.dat"));
}

namespace {
bool isWholePayload(const QString& text)
{
    if (text.size() != RandomDataLength)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return false;
    return true;
}
} // namespace

bool CreateRandomData()
{
    return RunHandler(QStringLiteral("CreateRandomData"), [] {
        gstrRandomData.clear();
        QFile existing(RandomDataPath());
        if (existing.open(QIODevice::ReadOnly)) {
            QByteArray line = existing.readLine();
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            existing.close();
            // A damaged payload would make every upload tiny and every posted speed wrong,
            // so only a whole one is kept; anything else is made afresh.
            if (isWholePayload(QString::fromLatin1(line))) {
                gstrRandomData = QString::fromLatin1(line);
                return;
            }
        }
        ProgressPort* progress = ports().progress;
        if (progress) {
            progress->showProgress();
            progress->SetOverallProgress(0);
            progress->SetTestProgress(0, QStringLiteral("Setting up:"), false);
        }
        QString data;
        data.reserve(RandomDataLength);
        for (int i = 1; i <= RandomDataLength; ++i) {
            const float r = static_cast<float>(random().next());
            data.append(QChar(char16_t(RoundHalfEven(r * 25.0f + 65.0f))));
            if (i % 100 == 0 && progress) {
                const int percent = int(RoundHalfEven(double(i) / RandomDataLength * 100.0));
                progress->SetOverallProgress(percent);
                progress->SetTestProgress(percent, QStringLiteral("Setting up:"), false);
            }
        }
        gstrRandomData = data;
        QSaveFile out(RandomDataPath());
        if (!out.open(QIODevice::WriteOnly) || out.write(data.toLatin1() + "\r\n") < 0 || !out.commit())
            throw RuntimeError(err::PathFileAccess,
                               QStringLiteral("Cannot write %1: %2").arg(RandomDataPath(), out.errorString()));
        if (progress)
            progress->hideProgress();
    });
}

QString GetChunkOfRandomData(qint64 length)
{
    QString result;
    const bool ok = RunHandler(QStringLiteral("GetChunkOfRandomData"), [&] {
        const qint64 start = RoundHalfEven(random().next() * double(gstrRandomData.size() - length) + 1.0);
        if (start < 1)
            throw RuntimeError(err::InvalidProcedureCall, QStringLiteral("Invalid procedure call or argument"));
        result = gstrRandomData.mid(start - 1, length);
    });
    if (ok)
        return result;
    CreateRandomData();
    return QStringLiteral("sdlfkjhaslfkjhsalkhjf");
}

} // namespace brondel
