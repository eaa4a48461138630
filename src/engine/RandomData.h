#pragma once

#include <QObject>
#include <QString>

namespace brondel {

struct Services;

constexpr int RandomDataLength = 30000;

// The random upload payload: 30000 capital letters, made once per installation
// and kept in RandomData.dat, so that no run spends time making payload.
class RandomPayload : public QObject
{
    Q_OBJECT
public:
    RandomPayload(const Services& services, QString path);

    // Loads the payload from the file, or makes it (showing progress) when the file
    // is missing or does not hold a whole payload. False after a reported error.
    bool CreateRandomData();
    // length letters of the payload from a random position; see the .cpp for the fallback.
    QString GetChunkOfRandomData(qint64 length);

    const QString& gstrRandomData() const { return m_data; }
    const QString& path() const { return m_path; }

signals:
    // The payload is being made (true) or is done (false): the progress window shows meanwhile.
    void settingUp(bool active);
    void overallProgress(int percentageComplete);
    void testProgress(int percentageComplete, const QString& description, bool autoIncrement);

private:
    const Services& m_services;
    QString m_path;
    QString m_data;
};

QString RandomDataPath();

} // namespace brondel
