/*
 * Exercises SettingsFile as an INI-style store. Values written by one object must read back
 * through a fresh object on the same path. Hand-edited and damaged files must still yield their
 * readable entries. Failing writes (no permission, full or read-only file system, blocked
 * directory, held lock) must throw RuntimeError and leave the bytes on disk unchanged. The binary
 * also serves as its own writer process: main checks for the writer flag before any test runs, and
 * concurrentWritersKeepEveryValue starts eight copies that wait on a shared go file so their
 * writes overlap.
 */
#include "SmallTmpfs.h"
#include "platform/RuntimeError.h"
#include "platform/SettingsFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

using namespace brondel;
using namespace brondel::test;

namespace {

// Another process writing settings, as several brondel-cli at once do: this
// binary started again with "--settings-writer PATH INDEX COUNT GOFILE BATCH",
// BATCH being the number of keys stored by one setValues (1: setValue).
const char* const WriterFlag = "--settings-writer";

// Key under which a writer stores its k-th value, e.g. writer 3 and k 5 give "w3-5"; the dash
// keeps keys of different writers apart, so "w1-23" and "w12-3" differ.
QString writerKey(int writer, int k)
{
    return QStringLiteral("w%1-%2").arg(writer).arg(k);
}

// Expected value for the same pair; the parent rebuilds it from the two numbers to check that no
// value was lost or stored under another writer's key.
QString writerValue(int writer, int k)
{
    return QStringLiteral("value %1 of writer %2").arg(k).arg(writer);
}

// Body of one writer process. Arguments are taken by position: 0 is the program and 1 the flag.
// Returns 0 on success, 1 if SettingsFile threw (its message goes to stderr for the parent's
// QVERIFY2), and 3 if the go file did not appear within 30 seconds.
int runWriter(const QStringList& args)
{
    // QStringList::value yields an empty string for a missing argument, so a short command line
    // gives an empty path and zero counts instead of an out-of-range access.
    const QString path = args.value(2);
    const int writer = args.value(3).toInt();
    const int count = args.value(4).toInt();
    const QString goFile = args.value(5);
    const int batch = args.value(6).toInt();
    // Every writer waits for the same start signal, so that their writes overlap.
    const QDeadlineTimer deadline(30000);
    while (!QFile::exists(goFile)) {
        if (deadline.hasExpired())
            return 3;
        // Polls every millisecond so all writers leave the loop at nearly the same moment after
        // the parent creates the file.
        QThread::msleep(1);
    }
    try {
        SettingsFile f(path);
        // k steps by batch: with count 12 and batch 3 the groups are keys 0-2, 3-5, 6-8 and 9-11,
        // each stored by one setValues call.
        for (int k = 0; k < count; k += batch) {
            if (batch == 1) {
                f.setValue(QStringLiteral("Writers"), writerKey(writer, k), writerValue(writer, k));
                continue;
            }
            QList<SettingsFile::Change> changes;
            // qMin clips the last group when count is not a multiple of batch; e.g. count 12 and
            // batch 5 leave a last group of keys 10 and 11.
            for (int j = k; j < qMin(count, k + batch); ++j)
                changes.append({QStringLiteral("Writers"), writerKey(writer, j), writerValue(writer, j)});
            f.setValues(changes);
        }
    } catch (const RuntimeError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

// QTest runs every private slot of this object. m_dir is created once with the object, so all test
// functions share one temporary directory, which is removed with the object.
class TestSettingsFile : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Settings file used by most tests. It lies directly in m_dir, so changing the directory's
    // permissions affects writes to it.
    QString path() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    // Raw bytes for byte-for-byte comparisons; a file that cannot be opened reads as empty.
    static QByteArray readAll(const QString& p)
    {
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Replaces a file's whole contents, used to plant hand-written or damaged text before
    // SettingsFile opens it. A failing QVERIFY here only returns from this helper, not from the
    // calling test.
    static void writeAll(const QString& p, const QByteArray& bytes)
    {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    // Runs before each test function and removes the settings file and both kept damaged copies,
    // so no test sees entries or copies left by an earlier one.
    void init()
    {
        QFile::remove(path());
        QFile::remove(path() + QStringLiteral(".damaged"));
        QFile::remove(path() + QStringLiteral(".damaged.2"));
    }

    // Values that an INI writer would have to escape or quote: separators, comment characters,
    // quotes, blanks at the ends, backslashes and escape-like text, control characters, line
    // breaks and non-ASCII text. It also has keys and a section name made of such characters.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QString s = QStringLiteral("UI");
        QTest::newRow("plain") << s << QStringLiteral("Brondel Id") << QStringLiteral("42");
        QTest::newRow("empty") << s << QStringLiteral("Proxy") << QString();
        QTest::newRow("commas") << s << QStringLiteral("k") << QStringLiteral("a,b,,c");
        QTest::newRow("quotes") << s << QStringLiteral("k") << QStringLiteral("\"quoted\" and \"more");
        QTest::newRow("leading quote only") << s << QStringLiteral("k") << QStringLiteral("\"");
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
        QTest::newRow("awkward key") << s << QStringLiteral(" =;key]\\ ") << QStringLiteral("v");
        QTest::newRow("key with hash") << s << QStringLiteral("#k") << QStringLiteral("v");
        QTest::newRow("awkward section") << QStringLiteral("[a]=b\\") << QStringLiteral("k") << QStringLiteral("v");
    }
    // Writes the row's entry between two plain UI keys, then reads all three through a new object.
    // A value that spilled into neighbouring lines or swallowed them fails here, as well as one
    // that comes back altered.
    void roundTrip()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        {
            // The writing object goes out of scope before the fresh one reads, so the check only
            // passes if the entry reached the file.
            SettingsFile f(path());
            f.setValue(QStringLiteral("UI"), QStringLiteral("Before"), QStringLiteral("1"));
            f.setValue(section, key, value);
            f.setValue(QStringLiteral("UI"), QStringLiteral("After"), QStringLiteral("2"));
        }
        SettingsFile fresh(path());
        QCOMPARE(fresh.value(section, key), std::optional<QString>(value));
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("Before")), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("After")), std::optional<QString>(QStringLiteral("2")));
        QVERIFY(!fresh.damaged());
    }

    // Checks the file text itself: each section header is followed by its key, spaces are kept in
    // names, and each entry ends with a newline. Section lookups are case-sensitive, so "ui" finds
    // nothing.
    void sectionsAndKeysAsNamed()
    {
        SettingsFile f(path());
        f.setValue(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("false"));
        f.setValue(QStringLiteral("Test Parameters"), QStringLiteral("User Id Hash"), QStringLiteral("abc"));
        const QByteArray text = readAll(path());
        QVERIFY(text.contains("[UI]\nFirst Time=false\n"));
        QVERIFY(text.contains("[Test Parameters]\nUser Id Hash=abc\n"));
        QCOMPARE(f.value(QStringLiteral("ui"), QStringLiteral("First Time")), std::nullopt);  // case-sensitive
    }

    // A missing key reads as std::nullopt. Setting an existing key replaces its value instead of
    // adding a second entry, so keys lists it once.
    void missingKeyAndReplace()
    {
        SettingsFile f(path());
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Nope")), std::nullopt);
        f.setValue(QStringLiteral("UI"), QStringLiteral("k"), QStringLiteral("1"));
        f.setValue(QStringLiteral("UI"), QStringLiteral("k"), QStringLiteral("2"));
        QCOMPARE(f.keys(QStringLiteral("UI")), QStringList{QStringLiteral("k")});
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("k")), std::optional<QString>(QStringLiteral("2")));
    }

    void handEditedFileIsRead()
    {
        // CRLF line ends, ';' and '#' comment lines, blanks around key and value, and an empty
        // value must all be accepted without marking the file damaged; "Proxy=" reads as an empty
        // string, not as nullopt.
        writeAll(path(), "; comment\r\n[UI]\r\n  Brondel Id = 42  \r\nProxy=\r\n# other\r\n[Warnings]\r\nCall Home Upload=1\r\n");
        SettingsFile f(path());
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Proxy")), std::optional<QString>(QString()));
        QCOMPARE(f.value(QStringLiteral("Warnings"), QStringLiteral("Call Home Upload")),
                 std::optional<QString>(QStringLiteral("1")));
        QVERIFY(!f.damaged());
    }

    // Mixes good entries with lines that cannot be parsed: a line without '=', an unclosed section
    // header, a backslash-u escape with too few digits, and bytes that are not valid text.
    // damaged() must report it, the good entries must still read, and the first write must keep
    // the original bytes in a .damaged copy.
    void damagedFileKeepsReadableValues()
    {
        QByteArray bytes = "[UI]\nBrondel Id=42\ngarbage line without equals\n[Broken\nlost=1\n"
                           "[Schedule]\nAutomatic Test=14 Dec 2026 09:47:01\nbad=\\u12\n";
        // The explicit length 8 keeps the NUL byte and the text after it; without it the
        // constructor would stop at the NUL.
        bytes += QByteArray("\xff\xfe\x00junk\n", 8);
        writeAll(path(), bytes);
        SettingsFile f(path());
        QVERIFY(f.damaged());
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
        QCOMPARE(f.value(QStringLiteral("Schedule"), QStringLiteral("Automatic Test")),
                 std::optional<QString>(QStringLiteral("14 Dec 2026 09:47:01")));
        // the first write keeps the damaged original beside the new file and keeps every readable value
        f.setValue(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("false"));
        QCOMPARE(readAll(path() + QStringLiteral(".damaged")), bytes);
        // The rewritten file holds only well-formed entries, so a new reader no longer sees
        // damage.
        SettingsFile fresh(path());
        QVERIFY(!fresh.damaged());
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("First Time")),
                 std::optional<QString>(QStringLiteral("false")));

        // damaged once more: the first copy stays, the second goes beside it
        const QByteArray again = "[UI]\nBrondel Id=43\nanother broken line\n";
        writeAll(path(), again);
        // A new object reads the freshly damaged text; its first write must place the copy at
        // .damaged.2 because .damaged already exists.
        SettingsFile second(path());
        second.setValue(QStringLiteral("UI"), QStringLiteral("First Time"), QStringLiteral("false"));
        QCOMPARE(readAll(path() + QStringLiteral(".damaged")), bytes);
        QCOMPARE(readAll(path() + QStringLiteral(".damaged.2")), again);
    }

    // Makes the directory read and search only, so nothing can be created or renamed beside the
    // settings file. setValue must throw with the path in its description, the bytes stay as
    // before, and the object still reports 42, not the 43 it failed to store.
    void unwritableStoreThrowsAndKeepsFile()
    {
        if (geteuid() == 0)
            QSKIP("permissions do not bind root");
        SettingsFile f(path());
        f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("42"));
        const QByteArray before = readAll(path());
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        bool threw = false;
        try {
            f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("43"));
        } catch (const RuntimeError& e) {
            threw = true;
            QVERIFY(e.description().contains(path()));
        }
        // Write permission comes back before the checks: a failing QVERIFY returns at once, and
        // the temporary directory still has to be removable.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(threw);
        QCOMPARE(readAll(path()), before);
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::optional<QString>(QStringLiteral("42")));
    }

    // Runs on a small tmpfs, or is skipped with the reason SmallTmpfs gives when it cannot mount
    // one. Once fill() has used up the space, the next write must throw err::DiskFull naming the
    // file, and both the bytes and a fresh reader still show the earlier value.
    void fullDiskKeepsTheFile()
    {
        const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        SmallTmpfs tmpfs(mountPoint);
        if (!tmpfs.mounted())
            QSKIP(qPrintable(tmpfs.why()));
        const QString file = mountPoint + QStringLiteral("/settings.ini");
        SettingsFile f(file);
        f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("42"));
        const QByteArray before = readAll(file);
        QVERIFY(tmpfs.fill());

        try {
            f.setValue(QStringLiteral("UI"), QStringLiteral("Proxy"), QStringLiteral("proxy.example"));
            QFAIL("a write to a full disk went through");
        } catch (const RuntimeError& e) {
            QCOMPARE(e.number(), err::DiskFull);
            QVERIFY2(e.description().contains(file), qPrintable(e.description()));
        }
        QCOMPARE(readAll(file), before);
        SettingsFile fresh(file);
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")),
                 std::optional<QString>(QStringLiteral("42")));
    }

    // The reason given is the file system's, not that of a later fallback.
    void readOnlyFileSystemSaysSo()
    {
        // The file is written before makeReadOnly. The description must contain the system's text
        // for EROFS; comparing through strerror matches whatever wording the current locale uses.
        const QString mountPoint = m_dir.filePath(QStringLiteral("ro"));
        QVERIFY(QDir().mkpath(mountPoint));
        SmallTmpfs tmpfs(mountPoint);
        if (!tmpfs.mounted())
            QSKIP(qPrintable(tmpfs.why()));
        const QString file = mountPoint + QStringLiteral("/settings.ini");
        writeAll(file, "[UI]\nBrondel Id=42\n");
        QVERIFY(tmpfs.makeReadOnly());
        SettingsFile f(file);
        try {
            f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("43"));
            QFAIL("a write to a read-only file system went through");
        } catch (const RuntimeError& e) {
            QVERIFY2(e.description().contains(QString::fromLocal8Bit(std::strerror(EROFS))),
                     qPrintable(e.description()));
        }
        QCOMPARE(readAll(file), QByteArray("[UI]\nBrondel Id=42\n"));
    }

    void unwritableDirectoryPath()
    {
        // a store whose directory cannot be created (a file stands in the way) fails cleanly
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        writeAll(blocker, "x");
        SettingsFile f(blocker + QStringLiteral("/settings.ini"));
        // Reading a store under a regular file finds nothing and does not throw; only the write
        // below must fail.
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("k")), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(RuntimeError, f.setValue(QStringLiteral("UI"), QStringLiteral("k"), QStringLiteral("v")));
    }

    // With write-only permission the existing entries cannot be read. The write must then be
    // refused, because saving only what the object knows would drop the entry already in the file.
    void unreadableFileIsNotOverwritten()
    {
        if (geteuid() == 0)
            QSKIP("permissions do not bind root");
        writeAll(path(), "[UI]\nBrondel Id=42\n");
        QFile::setPermissions(path(), QFileDevice::WriteOwner);
        SettingsFile f(path());
        QCOMPARE(f.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(RuntimeError, f.setValue(QStringLiteral("UI"), QStringLiteral("k"), QStringLiteral("v")));
        QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(readAll(path()), QByteArray("[UI]\nBrondel Id=42\n"));
    }

    // Two objects on one path stand for two programs. Each write must merge with what the other
    // stored in between, so gui's write of c keeps cli's b, and keys come back in insertion order:
    // a, b, c.
    void changeByAnotherWriterIsKept()
    {
        SettingsFile gui(path());
        SettingsFile cli(path());
        gui.setValue(QStringLiteral("UI"), QStringLiteral("a"), QStringLiteral("1"));
        // cli was created before gui wrote and still sees the value, so reads reflect writes made
        // later by other objects.
        QCOMPARE(cli.value(QStringLiteral("UI"), QStringLiteral("a")), std::optional<QString>(QStringLiteral("1")));
        cli.setValue(QStringLiteral("UI"), QStringLiteral("b"), QStringLiteral("2"));
        gui.setValue(QStringLiteral("UI"), QStringLiteral("c"), QStringLiteral("3"));
        SettingsFile fresh(path());
        QCOMPARE(fresh.keys(QStringLiteral("UI")),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }

    void concurrentWritersKeepEveryValue_data()
    {
        QTest::addColumn<int>("batch");
        QTest::newRow("one key at a time") << 1;
        QTest::newRow("batches of three") << 3;
    }
    // Starts eight writer processes with twelve keys each. The go file is created only after every
    // process has started, so their writes overlap. Afterwards all 96 values and the UI entry
    // written beforehand must be present, and the file must not be damaged.
    void concurrentWritersKeepEveryValue()
    {
        QFETCH(int, batch);
        constexpr int writers = 8;
        constexpr int keysEach = 12;
        {
            SettingsFile f(path());
            f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("42"));
        }
        const QString go = m_dir.filePath(QStringLiteral("go"));
        // Removed first because init does not remove it, so a go file left by the other data row
        // would release the writers too early.
        QFile::remove(go);
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int w = 0; w < writers; ++w) {
            auto p = std::make_unique<QProcess>();
            // Starts this same binary; main sees the writer flag and runs runWriter instead of the
            // tests.
            p->start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(WriterFlag), path(), QString::number(w), QString::number(keysEach),
                      go, QString::number(batch)});
            QVERIFY(p->waitForStarted());
            processes.push_back(std::move(p));
        }
        // An empty file is enough, since writers only test whether it exists.
        writeAll(go, "");
        for (auto& p : processes) {
            QVERIFY(p->waitForFinished(60000));
            // stderr carries the RuntimeError message printed by runWriter, so a failing writer
            // shows why it failed.
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0,
                     p->readAllStandardError().constData());
        }

        SettingsFile fresh(path());
        QStringList lost;
        for (int w = 0; w < writers; ++w)
            for (int k = 0; k < keysEach; ++k)
                if (fresh.value(QStringLiteral("Writers"), writerKey(w, k)) !=
                    std::optional<QString>(writerValue(w, k)))
                    lost << writerKey(w, k);
        // Names each lost key, e.g. "3 of 96 values lost: w2-5 w7-0 w7-1".
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 values lost: %3")
                                                .arg(lost.size())
                                                .arg(writers * keysEach)
                                                .arg(lost.join(QLatin1Char(' ')))));
        QCOMPARE(fresh.value(QStringLiteral("UI"), QStringLiteral("Brondel Id")),
                 std::optional<QString>(QStringLiteral("42")));
        QVERIFY(!fresh.damaged());
    }

    // Holds an exclusive flock on path + ".lock" from a separate descriptor, as another process's
    // writer would. With a 300 ms lock timeout, setValues must give up with the path in its
    // message and leave the file unchanged. Once the lock is released, both keys are stored.
    void writerWaitsForTheLockOnlySoLong()
    {
        SettingsFile f(path());
        f.setValue(QStringLiteral("UI"), QStringLiteral("Brondel Id"), QStringLiteral("42"));
        const QByteArray before = readAll(path());
        // Another process's write in progress, as far as the lock tells.
        const int other =
            ::open(QFile::encodeName(path() + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(other >= 0);
        // flock locks belong to the open file description, so the SettingsFile's own open of the
        // lock file conflicts with this one even inside the same process.
        QCOMPARE(::flock(other, LOCK_EX), 0);

        f.setLockTimeout(300);
        try {
            f.setValues({{QStringLiteral("UI"), QStringLiteral("Proxy"), QStringLiteral("p")},
                         {QStringLiteral("UI"), QStringLiteral("HTTPPort"), QStringLiteral("8080")}});
            ::close(other);
            QFAIL("wrote while another writer held the lock");
        } catch (const RuntimeError& e) {
            QVERIFY2(e.description().contains(path()), qPrintable(e.description()));
        }
        QCOMPARE(readAll(path()), before);

        ::close(other);
        f.setValues({{QStringLiteral("UI"), QStringLiteral("Proxy"), QStringLiteral("p")},
                     {QStringLiteral("UI"), QStringLiteral("HTTPPort"), QStringLiteral("8080")}});
        SettingsFile fresh(path());
        // New keys follow the existing ones in the order they were given.
        QCOMPARE(
            fresh.keys(QStringLiteral("UI")),
            (QStringList{QStringLiteral("Brondel Id"), QStringLiteral("Proxy"), QStringLiteral("HTTPPort")}));
    }
};

// Checks for the writer flag before QTest parses the arguments, so a writer process builds its own
// QCoreApplication and never runs the test functions.
int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], WriterFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runWriter(app.arguments());
    }
    QCoreApplication app(argc, argv);
    TestSettingsFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingsfile.moc"
