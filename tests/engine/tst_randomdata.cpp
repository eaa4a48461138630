/*
 * Exercises RandomPayload, which keeps a text of 30000 capital letters in a file and cuts random
 * chunks from it. A scripted random source fixes every draw, so letters and chunk starts can be
 * worked out by hand; one case swaps in a seeded generator instead. The cases cover making the
 * file once and reading it back, remaking a damaged or oversized file, failing to save, and
 * cutting chunks at chosen positions.
 */
#include "ScriptedRandom.h"
#include "TestDoubles.h"
#include "engine/RandomData.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace brondel;
using namespace brondel::test;

class TestRandomData : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_t;
    // Returns the values a case puts in its values list; one value serves every draw, as the 30000
    // letters N in damagedFileIsMadeAfresh show.
    ScriptedRandom m_random;
    std::unique_ptr<RandomPayload> m_payload;

private slots:
    void init()
    {
        // Removed before the payload is built, so every case starts with no file.
        QFile::remove(RandomDataPath());
        m_t = std::make_unique<TestServices>();
        m_t->services.random = &m_random;
        m_t->log->DeleteLog();
        m_payload = std::make_unique<RandomPayload>(m_t->services, RandomDataPath());
    }
    void cleanup()
    {
        m_payload.reset();
        m_t.reset();
    }

    void createdOnceThenRead()
    {
        // A seeded generator gives a varied text, so the check that both A and Z appear can pass.
        MersenneRandom real;
        real.seed(1);
        m_t->services.random = &real;
        QSignalSpy settingUp(m_payload.get(), &RandomPayload::settingUp);
        QVERIFY(m_payload->CreateRandomData());
        QCOMPARE(settingUp.size(), 2); // the progress window shows while it is made, then hides
        const QString made = m_payload->gstrRandomData();
        QCOMPARE(made.size(), 30000);
        for (const QChar c : made)
            QVERIFY(c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        QVERIFY(made.contains(QLatin1Char('A')) && made.contains(QLatin1Char('Z')));
        QFile f(RandomDataPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file holds the Latin-1 letters and one CRLF, 30002 bytes.
        QCOMPARE(f.readAll(), made.toLatin1() + "\r\n");
        f.close();
        // A second call with another seed returns the same text and emits no progress, so the text
        // came from the file.
        real.seed(2);
        QVERIFY(m_payload->CreateRandomData());
        QCOMPARE(m_payload->gstrRandomData(), made);  // an existing file is never rewritten
        QCOMPARE(settingUp.size(), 2);
        // Put back because real is destroyed when this case returns, while the services would
        // still point at it.
        m_t->services.random = &m_random;
    }

    // A payload that cannot be saved is reported, and the progress window that was
    // shown while it was made goes away again.
    void unwritableFileHidesProgress()
    {
        QSignalSpy settingUp(m_payload.get(), &RandomPayload::settingUp);
        // A path under /proc cannot be created, so saving fails.
        RandomPayload payload(m_t->services, QStringLiteral("/proc/brondel-no/RandomData.dat"));
        QSignalSpy spy(&payload, &RandomPayload::settingUp);
        QVERIFY(!payload.CreateRandomData());
        QCOMPARE(spy.size(), 2);
        // The second signal carries false, which hides the progress window again.
        QCOMPARE(spy.at(1).at(0).toBool(), false);
        QCOMPARE(m_t->errors.calls.size(), 1);
        QCOMPARE(m_t->errors.calls[0].name, QStringLiteral("CreateRandomData"));
    }

    void endlessFileIsNotReadWhole()
    {
        // A huge file without a line end stands in for an endless device, which a
        // test must never write through.
        {
            QFile huge(RandomDataPath());
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // resize makes a 4 GiB file without writing its bytes; reading all of it would take
            // that much memory.
            QVERIFY(huge.resize(qint64(4) * 1024 * 1024 * 1024));
        }
        m_random.values = {0.5};
        // reads a line's worth, finds no payload and makes one
        QVERIFY(m_payload->CreateRandomData());
        QCOMPARE(m_payload->gstrRandomData().size(), 30000);
        // 30000 letters plus CRLF: the huge file was replaced by a proper one.
        QCOMPARE(QFileInfo(RandomDataPath()).size(), 30002);
    }

    void damagedFileIsMadeAfresh()
    {
        {
            QFile f(RandomDataPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("SHORT\r\n");
        }
        m_random.values = {0.5};
        QVERIFY(m_payload->CreateRandomData());
        QCOMPARE(m_payload->gstrRandomData(), QString(30000, QLatin1Char('N')));  // 0.5 x 25 + 65 = 77.5 -> 78
    }

    void chunks_data()
    {
        QTest::addColumn<double>("rnd");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("start");  // 1-based
        QTest::newRow("whole text") << 0.7 << 30000 << 1;
        QTest::newRow("ten from the start") << 0.0 << 10 << 1;
        // 0.99999999 x 29990 is 29989.9997, which rounds to 29990; adding 1 gives 29991, the last
        // start that still leaves ten letters.
        QTest::newRow("ten near the end") << 0.99999999 << 10 << 29991;
        QTest::newRow("half way tie to even") << 0.5 << 10 << 14996;  // 0.5 x 29990 + 1 = 14996
    }
    void chunks()
    {
        QFETCH(double, rnd);
        QFETCH(int, length);
        QFETCH(int, start);
        QString text;
        // A repeating A to Z cycle makes each start give a different chunk, so a wrong start shows
        // in the comparison.
        for (int i = 0; i < 30000; ++i)
            text.append(QChar(char16_t('A' + i % 26)));
        {
            QFile f(RandomDataPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text.toLatin1() + "\r\n");
        }
        // The valid file is loaded before the draw is scripted, so loading uses none of the
        // scripted values.
        QVERIFY(m_payload->CreateRandomData());
        m_random.values = {rnd};
        // mid takes a 0-based index, hence start - 1.
        QCOMPARE(m_payload->GetChunkOfRandomData(length), text.mid(start - 1, length));
    }

    void chunkLongerThanText()
    {
        // the payload holds nothing yet, so no chunk of ten can be cut
        m_random.values = {0.5};
        // On that error the call returns this fixed text, logs the error and makes the payload
        // afresh.
        QCOMPARE(m_payload->GetChunkOfRandomData(10), QStringLiteral("sdlfkjhaslfkjhsalkhjf"));
        QCOMPARE(m_payload->gstrRandomData().size(), 30000);  // made afresh
        QFile log(m_t->log->path());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Error occurred in GetChunkOfRandomData: "));
    }
};

QTEST_GUILESS_MAIN(TestRandomData)
#include "tst_randomdata.moc"
