/*
 * Checks how SettingsStore turns stored text into typed values for each kind of catalogue entry:
 * defaults on a fresh file, check-box numbers, option-button booleans, due times, host overrides
 * from the environment and the protected password. init deletes settings.ini from the
 * configuration directory and opens a new store on that path, so each test starts from the
 * defaults. setText plants raw text as it stands, while set goes through the entry's conversion.
 */
#include "TestDoubles.h"
#include "core/Settings.h"
#include "platform/PasswordProtector.h"
#include "platform/RuntimeError.h"

#include <QFile>
#include <QTest>

using namespace brondel;

// The catalogue's readers: one conversion per kind of setting, whoever reads it.
class TestSettings : public QObject
{
    Q_OBJECT
    std::unique_ptr<SettingsStore> m_store;

private slots:
    void init()
    {
        QFile::remove(paths::configDir() + QStringLiteral("/settings.ini"));
        m_store = std::make_unique<SettingsStore>(paths::configDir() + QStringLiteral("/settings.ini"));
    }

    void freshStoreIsAFreshInstallation()
    {
        // On an empty file every reader falls back to its entry's default, among them a testing
        // regularity of "12" and FirstTime as the text "true".
        QVERIFY(m_store->ticked(settings::ScheduleTesting));
        QCOMPARE(m_store->get(settings::TestingRegularity), QStringLiteral("12"));
        QVERIFY(m_store->ticked(settings::ServiceStatusSurvey));
        QVERIFY(!m_store->ticked(settings::MonitorUsage));
        QVERIFY(m_store->get(settings::ByDay));
        QVERIFY(!m_store->get(settings::ByMonth));
        QVERIFY(m_store->ticked(settings::AnimateSystemTray));
        QVERIFY(!m_store->ticked(settings::UseAProxy));
        QCOMPARE(m_store->get(settings::FirstTime), QStringLiteral("true"));
        QVERIFY(!m_store->get(settings::AutomaticTest));
        QVERIFY(!QFile::exists(m_store->path())); // reading writes nothing
    }

    void checkBoxValues_data()
    {
        // get reads the stored number with leading blanks allowed and rounds a half to the even
        // neighbour, so 0.5 reads 0 and 1.5 reads 2; ticked is true only for 1. A word, or a
        // number such as 7 that is not a check-box value, makes get throw while ticked returns the
        // default.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("value"); // -1: not a check-box value
        QTest::addColumn<bool>("ticked");
        QTest::newRow("1") << QStringLiteral("1") << 1 << true;
        QTest::newRow("blank before") << QStringLiteral(" 1") << 1 << true;
        QTest::newRow("1.0") << QStringLiteral("1.0") << 1 << true;
        QTest::newRow("0") << QStringLiteral("0") << 0 << false;
        QTest::newRow("greyed") << QStringLiteral("2") << 2 << false;
        QTest::newRow("half to even down") << QStringLiteral("0.5") << 0 << false;
        QTest::newRow("half to even up") << QStringLiteral("1.5") << 2 << false;
        QTest::newRow("word: the default") << QStringLiteral("yes") << -1 << true;
        QTest::newRow("out of range: the default") << QStringLiteral("7") << -1 << true;
    }
    void checkBoxValues()
    {
        QFETCH(QString, stored);
        QFETCH(int, value);
        QFETCH(bool, ticked);
        m_store->setText(settings::AnimateSystemTray, stored); // default 1
        // Rows whose value is -1 expect the throw; the others expect the rounded number.
        if (value < 0)
            QVERIFY_THROWS_EXCEPTION(RuntimeError, m_store->get(settings::AnimateSystemTray));
        else
            QCOMPARE(m_store->get(settings::AnimateSystemTray), value);
        QCOMPARE(m_store->ticked(settings::AnimateSystemTray), ticked);
    }

    void optionButtons()
    {
        // Option buttons read true and false in any letter case; set writes "True" back, and a
        // word that is neither makes get throw.
        m_store->setText(settings::ByDay, QStringLiteral("false"));
        m_store->setText(settings::ByMonth, QStringLiteral("TRUE"));
        QVERIFY(!m_store->get(settings::ByDay));
        QVERIFY(m_store->get(settings::ByMonth));
        m_store->set(settings::ByDay, true);
        QCOMPARE(m_store->text(settings::ByDay), QStringLiteral("True"));
        m_store->setText(settings::ByDay, QStringLiteral("maybe"));
        QVERIFY_THROWS_EXCEPTION(RuntimeError, m_store->get(settings::ByDay));
    }

    void dueTimes()
    {
        const QDateTime due(QDate(2003, 1, 5), QTime(14, 7, 9));
        // A due time reads back equal to the one written, while text that does not parse reads as
        // no due time rather than throwing.
        m_store->set(settings::AutomaticTest, due);
        QCOMPARE(m_store->get(settings::AutomaticTest), due);
        m_store->setText(settings::AutomaticTest, QStringLiteral("soon"));
        QVERIFY(!m_store->get(settings::AutomaticTest));
    }

    void hostsFromEnvironmentFirst()
    {
        // Unset first so an override from elsewhere cannot hide the default; the checks show the
        // order environment, then stored value, then default.
        qunsetenv("BRONDEL_SERVICE_HOST");
        QCOMPARE(m_store->get(settings::ServiceHost), QStringLiteral("www.velkor.com"));
        m_store->set(settings::ServiceHost, QStringLiteral("svc.example:8080"));
        QCOMPARE(m_store->get(settings::ServiceHost), QStringLiteral("svc.example:8080"));
        qputenv("BRONDEL_SERVICE_HOST", "127.0.0.1:9");
        QCOMPARE(m_store->get(settings::ServiceHost), QStringLiteral("127.0.0.1:9"));
        // Unset again so the override does not reach later tests.
        qunsetenv("BRONDEL_SERVICE_HOST");
    }

    void passwordIsStoredProtected()
    {
        m_store->setText(settings::Password, QStringLiteral("plain pw")); // as an older version stored it
        // Unprotected text is returned as it stands.
        QCOMPARE(m_store->get(settings::Password), QStringLiteral("plain pw"));
        // set stores the password in a protected form that no longer holds the plain text, and get
        // turns it back.
        m_store->set(settings::Password, QStringLiteral("plain pw"));
        QVERIFY(password::isProtected(m_store->text(settings::Password)));
        QVERIFY(!m_store->text(settings::Password).contains(QStringLiteral("plain")));
        QCOMPARE(m_store->get(settings::Password), QStringLiteral("plain pw"));
    }

    void everyEntryIsFoundByName()
    {
        // find maps each entry's section and key back to the same catalogue object, compared by
        // address; an unknown key gives null.
        for (const settings::Entry& e : settings::all())
            QCOMPARE(settings::find(QLatin1String(e.section), QLatin1String(e.key)), &e);
        QVERIFY(!settings::find(QStringLiteral("UI"), QStringLiteral("brondel id")));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
