/*
 * Tests the autostart entry code: how execLine quotes and escapes a program path into an Exec
 * value, how add writes one fixed desktop file and remove deletes it, and how add fails on a full
 * disk, on a read-only directory and on a plain file where the directory belongs. Each test starts
 * from an emptied autostart directory. The failure tests check that add returns false without
 * throwing and leaves any earlier entry untouched.
 */
#include "SmallTmpfs.h"
#include "platform/Autostart.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace autostart = brondel::autostart;

class TestAutostart : public QObject
{
    Q_OBJECT

private:
    // Puts the autostart directory back into a state it can be removed from. Write permission
    // comes back first, so a directory left read-only can be emptied. Then a plain file or a whole
    // tree at that path is deleted. Runs before each test and once at the end, so no entry
    // outlives the run.
    static void clearAutostartDir()
    {
        const QString dir = brondel::paths::autostartDir();
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        QFile::remove(dir); // when a test left a plain file in its place
        QDir(dir).removeRecursively();
    }

private slots:
    void init() { clearAutostartDir(); }
    void cleanupTestCase() { clearAutostartDir(); }

    void execLine_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        // Expected values: quoted argument first, then every backslash doubled by
        // the string escaping that readers undo before unquoting.
        QTest::newRow("plain") << QStringLiteral("/usr/bin/brondel")
                               << QStringLiteral("/usr/bin/brondel -minimized");
        QTest::newRow("blank") << QStringLiteral("/opt/My Apps/brondel")
                               << QStringLiteral("\"/opt/My Apps/brondel\" -minimized");
        QTest::newRow("double quote")
            << QStringLiteral("/opt/a\"b/brondel") << QStringLiteral("\"/opt/a\\\\\"b/brondel\" -minimized");
        QTest::newRow("apostrophe") << QStringLiteral("/opt/it's/brondel")
                                    << QStringLiteral("\"/opt/it's/brondel\" -minimized");
        QTest::newRow("backslash") << QStringLiteral("/opt/a\\b/brondel")
                                   << QStringLiteral("\"/opt/a\\\\\\\\b/brondel\" -minimized");
        QTest::newRow("dollar") << QStringLiteral("/opt/$HOME/brondel")
                                << QStringLiteral("\"/opt/\\\\$HOME/brondel\" -minimized");
        QTest::newRow("backtick") << QStringLiteral("/opt/a`b/brondel")
                                  << QStringLiteral("\"/opt/a\\\\`b/brondel\" -minimized");
        QTest::newRow("percent") << QStringLiteral("/opt/100%/brondel")
                                 << QStringLiteral("/opt/100%%/brondel -minimized");
        QTest::newRow("percent and blank") << QStringLiteral("/opt/100% sure/brondel")
                                           << QStringLiteral("\"/opt/100%% sure/brondel\" -minimized");
        // A tab is written as the two characters backslash and t inside quotes, not as a raw tab.
        QTest::newRow("tab") << QStringLiteral("/opt/a\tb/brondel")
                             << QStringLiteral("\"/opt/a\\tb/brondel\" -minimized");
        QTest::newRow("non-ASCII") << QStringLiteral("/opt/Überprüfung/ブロンデル")
                                   << QStringLiteral("/opt/Überprüfung/ブロンデル -minimized");
        QTest::newRow("other reserved") << QStringLiteral("/opt/a&b;c(d)~e/brondel")
                                        << QStringLiteral("\"/opt/a&b;c(d)~e/brondel\" -minimized");
    }

    void execLine()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(autostart::execLine(path), exec);
    }

    void addWritesEntryAndRemoveDeletesIt()
    {
        const QString path = QStringLiteral("/opt/Brondel Ü/brondel");
        // An entry with another path and name is written first, so the second add must replace it
        // completely. Only the second values may be in the file.
        QVERIFY(autostart::add(QStringLiteral("/old/brondel"), QStringLiteral("Old")));
        QVERIFY(autostart::add(path, QStringLiteral("Brondel V3.0")));

        QCOMPARE(autostart::desktopFilePath(),
                 brondel::paths::autostartDir() + QStringLiteral("/brondel.desktop"));
        QFile file(autostart::desktopFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Brondel V3.0\n"
                                "Exec=\"/opt/Brondel Ü/brondel\" -minimized\n"
                                "Icon=brondel\n"
                                "X-GNOME-Autostart-enabled=true\n"
                                "Terminal=false\n"));
        file.close();
        // Hidden files are listed too, so a temporary file left beside the entry would fail this
        // comparison.
        QCOMPARE(QDir(brondel::paths::autostartDir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("brondel.desktop")});

        QVERIFY(autostart::remove());
        QVERIFY(!QFile::exists(autostart::desktopFilePath()));
        QVERIFY(autostart::remove()); // nothing left to remove is not a failure
    }

    void fullDiskKeepsTheOldEntry()
    {
        const QString dir = brondel::paths::autostartDir();
        QVERIFY(QDir().mkpath(dir));
        // The mount lasts until the end of this scope. Where it cannot be made, the test is
        // skipped with the reason SmallTmpfs gives.
        brondel::test::SmallTmpfs tmpfs(dir);
        if (!tmpfs.mounted())
            QSKIP(qPrintable(tmpfs.why()));
        QVERIFY(autostart::add(QStringLiteral("/old/brondel"), QStringLiteral("Old")));
        QFile file(autostart::desktopFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        // From here no further write on the mount can succeed. add must report false, and the
        // bytes read above must still be the file's content.
        QVERIFY(tmpfs.fill());

        QVERIFY(!autostart::add(QStringLiteral("/new/brondel"), QStringLiteral("New")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    void addFailsQuietly_data()
    {
        QTest::addColumn<bool>("readOnlyDir");
        QTest::newRow("read-only directory") << true;
        QTest::newRow("file in place of the directory") << false;
    }

    void addFailsQuietly()
    {
        QFETCH(bool, readOnlyDir);
        const QString dir = brondel::paths::autostartDir();
        QVERIFY(QDir().mkpath(QFileInfo(dir).path()));
        if (readOnlyDir) {
            // Root ignores the 0500 mode, so for root the read-only row would not fail and is
            // skipped.
            if (::geteuid() == 0)
                QSKIP("root writes into read-only directories");
            QVERIFY(QDir().mkpath(dir));
            QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0500), 0);
        } else {
            // Opening for writing creates a plain file at the directory's path, so add cannot
            // create the directory or anything inside it.
            QFile blocker(dir);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        bool added = true;
        // add must report the failure only through its return value. An exception escaping add
        // fails this check.
        QVERIFY_THROWS_NO_EXCEPTION(
            added = autostart::add(QStringLiteral("/usr/bin/brondel"), QStringLiteral("B")));
        QVERIFY(!added);
        QVERIFY(!QFile::exists(autostart::desktopFilePath()));
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
