#include "ScriptedRandom.h"
#include "core/General.h"
#include "engine/RandomData.h"

#include <QFile>
#include <QTest>

using namespace brondel;

class TestRandomData : public QObject
{
    Q_OBJECT
    ScriptedRandom m_random;

private slots:
    void init()
    {
        setRandom(&m_random);
        QFile::remove(RandomDataPath());
        DeleteLog();
    }
    void cleanup() { setRandom(nullptr); }

    void createdOnceThenRead()
    {
        MersenneRandom real;
        real.seed(1);
        setRandom(&real);
        QVERIFY(CreateRandomData());
        const QString made = gstrRandomData;
        QCOMPARE(made.size(), 30000);
        for (const QChar c : made)
            QVERIFY(c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        QVERIFY(made.contains(QLatin1Char('A')) && made.contains(QLatin1Char('Z')));
        QFile f(RandomDataPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), made.toLatin1() + "\r\n");
        f.close();
        real.seed(2);
        QVERIFY(CreateRandomData());
        QCOMPARE(gstrRandomData, made);  // an existing file is never rewritten
    }

    void damagedFileIsMadeAfresh()
    {
        {
            QFile f(RandomDataPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("SHORT\r\n");
        }
        m_random.values = {0.5};
        QVERIFY(CreateRandomData());
        QCOMPARE(gstrRandomData, QString(30000, QLatin1Char('N')));  // 0.5 x 25 + 65 = 77.5 -> 78
    }

    void chunks_data()
    {
        QTest::addColumn<double>("rnd");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("start");  // 1-based
        QTest::newRow("whole text") << 0.7 << 30000 << 1;
        QTest::newRow("ten from the start") << 0.0 << 10 << 1;
        QTest::newRow("ten near the end") << 0.99999999 << 10 << 29991;
        QTest::newRow("half way tie to even") << 0.5 << 10 << 14996;  // 0.5 x 29990 + 1 = 14996
    }
    void chunks()
    {
        QFETCH(double, rnd);
        QFETCH(int, length);
        QFETCH(int, start);
        QString text;
        for (int i = 0; i < 30000; ++i)
            text.append(QChar(char16_t('A' + i % 26)));
        gstrRandomData = text;
        m_random.values = {rnd};
        QCOMPARE(GetChunkOfRandomData(length), text.mid(start - 1, length));
    }

    void chunkLongerThanText()
    {
        ScriptedMessageBoxes boxes;
        setMessageBoxes(&boxes);
        gstrRandomData = QStringLiteral("ABC");
        m_random.values = {0.5};
        QCOMPARE(GetChunkOfRandomData(10), QStringLiteral("sdlfkjhaslfkjhsalkhjf"));
        setMessageBoxes(nullptr);
        QCOMPARE(gstrRandomData.size(), 30000);  // made afresh
        QFile log(LogFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Error occurred in GetChunkOfRandomData: "));
    }
};

QTEST_GUILESS_MAIN(TestRandomData)
#include "tst_randomdata.moc"
