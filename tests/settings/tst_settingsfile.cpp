/*
 * Tests SettingsFile, an INI-style key store, usually by writing through one instance and reading
 * through a fresh one on the same path, so each check covers what reached the disk. init deletes
 * the store and its ".damaged" copy before every slot, which keeps the slots independent although
 * they share one temporary directory. The remaining slots cover hand-written and damaged input and
 * failed writes: a read-only directory, a full tmpfs from SmallTmpfs, a blocked directory path and
 * an unreadable file. Each failed write must throw RuntimeError; where a file already exists, it
 * must keep its old bytes. Further slots cover two instances on one file and the process-wide
 * store and password functions from core/General.h.
 */
#include "SmallTmpfs.h"
#include "core/General.h"
#include "platform/RuntimeError.h"
#include "platform/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace brondel;
using namespace brondel::test;

class TestSettingsFile : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    // The result of open is not checked: an unreadable or missing file gives an empty array, which
    // the caller's comparison then rejects.
    static QByteArray readAll(const QString& p)
    {
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // A QVERIFY failure here only returns from this helper; the failure is recorded, but the
    // calling slot keeps running.
    static void writeAll(const QString& p, const QByteArray& bytes)
    {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    void init() { QFile::remove(path()); QFile::remove(path() + QStringLiteral(".damaged")); }

    // Each row holds characters that INI syntax treats specially, such as quotes, comment starts,
    // '=', backslashes, brackets, line breaks and control characters, as well as blanks at the
    // ends. The writer must therefore escape them so that they read back unchanged.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QString s = QStringLiteral("UI");
        QTest::newRow("plain") << s << QStringLiteral("Brondel Id") << QStringLiteral("42");
        // An empty value must read back as present but empty, which is not the same as
        // std::nullopt.
        QTest::newRow("empty") << s << QStringLiteral("Proxy") << QString();
        QTest::newRow("commas") << s << QStringLiteral("k") << QStringLiteral("a,b,,c");
        QTest::newRow("quotes") << s << QStringLiteral("k") << QStringLiteral("\"quoted\" and \"more");
        QTest::newRow("leading quote only") << s << QStringLiteral("k") << QStringLiteral("\"");
        // A hand-edited file has blanks around its values trimmed, so the writer has to protect
        // blanks that belong to the value.
        QTest::newRow("blanks at ends") << s << QStringLiteral("k") << QStringLiteral("  padded \t");
        QTest::newRow("only blanks") << s << QStringLiteral("k") << QStringLiteral("   ");
        QTest::newRow("at sign") << s << QStringLiteral("k") << QStringLiteral("@Variant(x)");
        QTest::newRow("semicolon") << s << QStringLiteral("k") << QStringLiteral(";not a comment");
        QTest::newRow("hash") << s << QStringLiteral("k") << QStringLiteral("#not a comment");
        QTest::newRow("equals") << s << QStringLiteral("k") << QStringLiteral("a=b=c");
        QTest::newRow("backslashes") << s << QStringLiteral("k") << QStringLiteral("C:\\Apps\\n\\\\x\\");
        QTest::newRow("escape lookalike") << s << QStringLiteral("k") << QStringLiteral("\\u0041\\s");
        QTest::newRow("non-ASCII") << s << QStringLiteral("k") << QStringLiteral("Grüße, 東京 €");
        QTest::newRow("line breaks") << s << QStringLiteral("k") << QStringLiteral("a\r\nb\nc\x01");
        QTest::newRow("brackets") << s << QStringLiteral("k") << QStringLiteral("[UI]");
        QTest::newRow("due time") << QStringLiteral("Schedule") << QStringLiteral("Automatic Test")
                                  << QStringLiteral("14 Dec 2026 09:47:01");
        // The key itself holds outer blanks, '=', ';', ']' and a backslash, so keys need escaping
        // as well as values.
        QTest::newRow("awkward key") << s << QStringLiteral(" =;key]\\ ") << QStringLiteral("v");
        QTest::newRow("key with hash") << s << QStringLiteral("#k") << QStringLiteral("v");
        // The section name holds brackets, '=' and a trailing backslash, so the header line needs
        // escaping too.
        QTest::newRow("awkward section") << QStringLiteral("[a]=b\\") << QStringLiteral("k") << QStringLiteral("v");
    }
    void roundTrip()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        {
            SettingsFile f(path());
            // The neighbours written before and after show that an awkward value, such as one with
            // line breaks, neither swallows nor splits the lines around it.
            f.setValue(QStringLiteral("UI"), QStringLiteral("Before"), QStringLiteral("1"));
            f.setValue(section, key, value);
            f.setValue(QStringLiteral("UI"), QStringLiteral("After"), QStringLiteral("2"));
        }
        SettingsFile fresh(path());
        QCOMPARE(fresh.value(section, key), std::optional<QString>(value));
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("Before")), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("After")), std::optional<QString>(QStringLiteral("2")));
        // A file this class wrote itself must parse without any unreadable line.
        QVERIFY(!fresh.damaged());
    }

    void sectionsAndKeysAsNamed()
    {
        SettingsFile f(path());
        f.setValue(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("false"));
        f.setValue(QStringLiteral("Test Parameters"), QStringLiteral("User Id Hash"), QStringLiteral("abc"));
        const QByteArray text = readAll(path());
        // The exact bytes are a bare header line and key=value with no blanks around '=' and LF
        // line ends; spaces inside names are not escaped.
        QVERIFY(text.contains("[UI]\nFirst Time=false\n"));
        QVERIFY(text.contains("[Test Parameters]\nUser Id Hash=abc\n"));
        QCOMPARE(f.value(QStringLiteral("ui"), QStringLiteral("First Time")), std::nullopt);  // case-sensitive
    }

    void missingKeyAndReplace()
    {
        SettingsFile f(path());
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Nope")), std::nullopt);
        f.setValue(QStringLiteral("UI"), QStringLiteral("k"), QStringLiteral("1"));
        f.setValue(QStringLiteral("UI"), QStringLiteral("k"), QStringLiteral("2"));
        // Writing an existing key replaces its value instead of adding a second entry.
        QCOMPARE(f.keys(QStringLiteral("UI")), QStringList{QStringLiteral("k")});
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("k")), std::optional<QString>(QStringLiteral("2")));
    }

    void handEditedFileIsRead()
    {
        // The file has CRLF line ends, comment lines starting with ';' and '#', blanks around the
        // key and value, which are trimmed, and an empty value after '='.
        writeAll(path(), "; comment\r\n[UI]\r\n  Brondel Id = 42  \r\nProxy=\r\n# other\r\n[Warnings]\r\nCall Home Upload=1\r\n");
        SettingsFile f(path());
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Proxy")), std::optional<QString>(QString()));
        QCOMPARE(f.value(QStringLiteral("Warnings"), QStringLiteral("Call Home Upload")),
                 std::optional<QString>(QStringLiteral("1")));
        QVERIFY(!f.damaged());
    }

    void damagedFileKeepsReadableValues()
    {
        // The file mixes good lines with several faults: a line without '=', an unclosed header, a
        // bad escape, and invalid UTF-8 containing a NUL byte.
        QByteArray bytes = "[UI]\nBrondel Id=42\ngarbage line without equals\n[Broken\nlost=1\n"
                           "[Schedule]\nAutomatic Test=14 Dec 2026 09:47:01\nbad=\\u12\n";
        // The length of 8 is given explicitly because the literal contains \x00, which would end a
        // plain C-string copy after two bytes.
        bytes += QByteArray("\xff\xfe\x00junk\n", 8);
        writeAll(path(), bytes);
        SettingsFile f(path());
        // The file is flagged as damaged, but the readable lines before and after the faults still
        // give their values.
        QVERIFY(f.damaged());
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
        QCOMPARE(f.value(QStringLiteral("Schedule"), QStringLiteral("Automatic Test")),
                 std::optional<QString>(QStringLiteral("14 Dec 2026 09:47:01")));
        // the first write keeps the damaged original beside the new file and keeps every readable value
        f.setValue(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("false"));
        // The damaged copy must match the original byte for byte.
        QCOMPARE(readAll(path() + QStringLiteral(".damaged")), bytes);
        SettingsFile fresh(path());
        // The rewritten file keeps only the readable values, so it parses clean.
        QVERIFY(!fresh.damaged());
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("First Time")),
                 std::optional<QString>(QStringLiteral("false")));
    }

    void unwritableStoreThrowsAndKeepsFile()
    {
        // Root ignores permission bits, so the write would not fail.
        if (geteuid() == 0)
            QSKIP("permissions do not bind root");
        SettingsFile f(path());
        f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("42"));
        const QByteArray before = readAll(path());
        // Only the directory loses its write bit, and the file itself stays writable; the test
        // still expects the write to throw.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        bool threw = false;
        try {
            f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("43"));
        } catch (const RuntimeError& e) {
            threw = true;
            QVERIFY(e.description().contains(path()));
        }
        // Write access is restored before the checks, so that a failed check does not leave a
        // directory that the temporary-dir cleanup cannot empty.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(threw);
        QCOMPARE(readAll(path()), before);
        // After the failed write, the instance still reports the old value, not the one it failed
        // to store.
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
    }

    void fullDiskKeepsTheFile()
    {
        const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        SmallTmpfs tmpfs(mountPoint);
        // When the helper cannot mount the tmpfs, the slot is skipped with the helper's reason.
        if (!tmpfs.mounted())
            QSKIP(qPrintable(tmpfs.why()));
        const QString file = mountPoint + QStringLiteral("/settings.ini");
        SettingsFile f(file);
        f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("42"));
        const QByteArray before = readAll(file);
        // If the tmpfs cannot be filled, the test could not show a full-disk failure, so that
        // counts as an error.
        QVERIFY(tmpfs.fill());

        try {
            f.setValue(QStringLiteral("UI"), QStringLiteral("Proxy"), QStringLiteral("proxy.example"));
            // This line is reached only if setValue returned without throwing.
            QFAIL("a write to a full disk went through");
        } catch (const RuntimeError& e) {
            QCOMPARE(e.number(), err::DiskFull);
            QVERIFY2(e.description().contains(file), qPrintable(e.description()));
        }
        // The full disk must leave the earlier file intact, byte for byte.
        QCOMPARE(readAll(file), before);
        SettingsFile fresh(file);
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
    }

    // A regular file named "blocker" is used as a directory in the store's path, so the directory
    // can never be created.
    void unwritableDirectoryPath()
    {
        // a store whose directory cannot be created (a file stands in the way) fails cleanly
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        writeAll(blocker, "x");
        SettingsFile f(blocker + QStringLiteral("/settings.ini"));
        // Reading through the impossible path gives no value and does not throw; only writing
        // throws.
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("k")), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(RuntimeError, f.setValue(QStringLiteral("UI"), QStringLiteral("k"), QStringLiteral("v")));
    }

    void unreadableFileIsNotOverwritten()
    {
        if (geteuid() == 0)
            QSKIP("permissions do not bind root");
        writeAll(path(), "[UI]\nBrondel Id=42\n");
        // With its permissions set to write-only, the file cannot be read. The store then sees no
        // values, and it must refuse to replace the file with one that holds only the new key.
        QFile::setPermissions(path(), QFileDevice::WriteOwner);
        SettingsFile f(path());
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(RuntimeError, f.setValue(QStringLiteral("UI"), QStringLiteral("k"), QStringLiteral("v")));
        QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The original contents survive the refused write.
        QCOMPARE(readAll(path()), QByteArray("[UI]\nBrondel Id=42\n"));
    }

    void changeByAnotherWriterIsKept()
    {
        // Two instances on one path act like two processes sharing the file.
        SettingsFile gui(path());
        SettingsFile cli(path());
        gui.setValue(QStringLiteral("UI"), QStringLiteral("a"), QStringLiteral("1"));
        // The second instance sees the first one's write, so a read must pick up changes made on
        // disk.
        QCOMPARE(cli.value(QStringLiteral("UI"), QStringLiteral("a")), std::optional<QString>(QStringLiteral("1")));
        cli.setValue(QStringLiteral("UI"), QStringLiteral("b"), QStringLiteral("2"));
        // The first instance writes after the second one has, and the second one's key must
        // survive, so a write merges with the file instead of writing out a stale view.
        gui.setValue(QStringLiteral("UI"), QStringLiteral("c"), QStringLiteral("3"));
        SettingsFile fresh(path());
        // The keys come back in the order they were first written.
        QCOMPARE(fresh.keys(QStringLiteral("UI")),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }

    void generalStoreUsesXdgConfigAndDefaults()
    {
        // Drops the process-wide store, so the next SettingsStore() call reads from disk again.
        ResetSettingsStore();
        QFile::remove(SettingsStore().path());
        QVERIFY(SettingsStore().path().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/brondel/")));
        // Defaults that are not strings are returned in text form: 0 gives "0" and true gives
        // "True".
        QCOMPARE(ReadSetting(QStringLiteral("UI"), QStringLiteral("Use A Proxy"), 0), QStringLiteral("0"));
        QCOMPARE(ReadSetting(QStringLiteral("UI"), QStringLiteral("By Day"), true), QStringLiteral("True"));
        QCOMPARE(ReadSetting(QStringLiteral("UI"), QStringLiteral("Testing Regularity"), QStringLiteral("12")),
                 QStringLiteral("12"));
        // Blanks inside the value survive a reset and a re-read from disk.
        WriteSetting(QStringLiteral("UI"), QStringLiteral("Testing Regularity"), QStringLiteral(" 7 "));
        ResetSettingsStore();
        QCOMPARE(ReadSetting(QStringLiteral("UI"), QStringLiteral("Testing Regularity"), QStringLiteral("12")),
                 QStringLiteral(" 7 "));
    }

    void passwordStoredProtected()
    {
        ResetSettingsStore();
        // A value written directly under the Password key, without going through WritePassword,
        // must still be accepted by ReadPassword.
        WriteSetting(QStringLiteral("UI"), QStringLiteral("Password"), QStringLiteral("plain secret"));
        QCOMPARE(ReadPassword(), QStringLiteral("plain secret"));  // an old plain value is honoured
        // WritePassword stores a form in which neither the setting nor the raw file contains the
        // word "secret", yet ReadPassword returns the original text.
        WritePassword(QStringLiteral("plain secret"));
        const QString stored = ReadSetting(QStringLiteral("UI"), QStringLiteral("Password"), QString());
        QVERIFY(!stored.contains(QStringLiteral("secret")));
        QVERIFY(!readAll(SettingsStore().path()).contains("secret"));
        QCOMPARE(ReadPassword(), QStringLiteral("plain secret"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
