/*
 * Keeps the upload payload: a string of RandomDataLength capital letters. It is read back from
 * RandomData.dat when the file holds a whole one; otherwise it is drawn letter by letter from the
 * random service and written out, with progress signals while it is made. GetChunkOfRandomData
 * cuts a random stretch of the requested length from it, and on failure makes the payload again.
 */
#include "RandomData.h"

#include "core/Formats.h"
#include "core/Services.h"
#include "platform/AtomicFile.h"
#include "platform/CappedRead.h"
#include "platform/Paths.h"
#include "platform/Random.h"

#include <QScopeGuard>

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

RandomPayload::RandomPayload(const Services& services, QString path) : m_services(services), m_path(std::move(path))
{
}

bool RandomPayload::CreateRandomData()
{
    return m_services.run(QStringLiteral("CreateRandomData"), [this] {
        m_data.clear();
        // Never more than a whole payload and its line end: the file may be anything.
        if (const std::optional<QByteArray> read = readFileCapped(m_path, RandomDataLength + 2)) {
            // Only the first line counts, and its trailing carriage returns are dropped.
            QByteArray line = read->left(read->indexOf('\n') < 0 ? read->size() : read->indexOf('\n'));
            while (line.endsWith('\r'))
                line.chop(1);
            // A damaged payload would make every upload tiny and every posted speed wrong,
            // so only a whole one is kept; anything else is made afresh.
            if (isWholePayload(QString::fromLatin1(line))) {
                m_data = QString::fromLatin1(line);
                return;
            }
        }
        emit settingUp(true);
        // The guard emits settingUp(false) however the generation ends, including by an exception.
        const auto done = qScopeGuard([this] { emit settingUp(false); });
        emit overallProgress(0);
        emit testProgress(0, QStringLiteral("Setting up:"), false);
        QString data;
        data.reserve(RandomDataLength);
        for (int i = 1; i <= RandomDataLength; ++i) {
            const float r = static_cast<float>(m_services.random->next());
            // For r between 0 and 1, r * 25 + 65 rounded half to even maps onto 'A' to 'Z': 0
            // gives 'A', 1 gives 'Z', and 0.5 gives 77.5, which rounds to 78, 'N'.
            data.append(QChar(char16_t(RoundHalfEven(r * 25.0f + 65.0f))));
            if (i % 100 == 0) {
                const int percent = int(RoundHalfEven(double(i) / RandomDataLength * 100.0));
                emit overallProgress(percent);
                emit testProgress(percent, QStringLiteral("Setting up:"), false);
            }
        }
        m_data = data;
        // The two-byte line end written here is the 2 that the read above allows past the payload.
        writeFileAtomically(m_path, data.toLatin1() + "\r\n");
    });
}

QString RandomPayload::GetChunkOfRandomData(qint64 length)
{
    QString result;
    const bool ok = m_services.run(QStringLiteral("GetChunkOfRandomData"), [&] {
        // start is 1-based: r = 0 gives 1, the first character, and r = 1 gives size - length + 1,
        // the last start that still fits. A length larger than the payload, or an empty payload,
        // can make start fall below 1.
        const qint64 start = RoundHalfEven(m_services.random->next() * double(m_data.size() - length) + 1.0);
        if (start < 1)
            throw RuntimeError(err::InvalidProcedureCall, QStringLiteral("Invalid procedure call or argument"));
        result = m_data.mid(start - 1, length);
    });
    if (ok)
        return result;
    // On failure the payload is made again for later calls, and this call returns a fixed text.
    CreateRandomData();
    return QStringLiteral("sdlfkjhaslfkjhsalkhjf");
}

} // namespace brondel
