/*
 * Tests writeFileAtomically and readFileCapped in a scratch directory that is recreated before
 * each test. The write tests check that a failing write keeps the old file and leaves no temporary
 * sibling, and that the new file's mode comes from the asked permissions, from an earlier file's
 * mode, or otherwise from a default under umask 022. They also check that a symlink is written
 * through, and that a missing directory, a directory, or a link to a pipe at the target raises
 * RuntimeError with the path in its description. The read tests check the result and the
 * truncation flag at, below and above the cap, including through a link to an endless device.
 */
#include "SmallTmpfs.h"
#include "platform/AtomicFile.h"
#include "platform/CappedRead.h"
#include "platform/RuntimeError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace brondel;
using namespace brondel::test;

namespace {

// Returns a marker text instead of an empty array when the file cannot be opened, so a missing
// file never passes for one with empty content.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Keeps the permission, setuid, setgid and sticky bits (mask 07777) and drops the file type bits.
// A failed stat yields 0, which matches no expected mode in these rows.
mode_t modeOf(const QString& path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

} // namespace

class TestFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Reset in cleanup after each test, so the mount made for one fullDiskKeepsTheOldFile row is
    // gone before the next row or test.
    std::unique_ptr<SmallTmpfs> m_tmpfs;

    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void init()
    {
        // The directory itself is removed and made again, so no file from an earlier row or test
        // is seen.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }
    void cleanup() { m_tmpfs.reset(); }

    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("size");
        // Two payload sizes, 300 and 40000 bytes. Going by the row names, one fits in a write
        // buffer and the other spans several pages. Both must fail with DiskFull and keep the old
        // file.
        QTest::newRow("fits in a write buffer") << 300;
        QTest::newRow("several pages") << 40000;
    }
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(int, size);
        const QString mountPoint = filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        m_tmpfs = std::make_unique<SmallTmpfs>(mountPoint);
        if (!m_tmpfs->mounted())
            QSKIP(qPrintable(m_tmpfs->why()));

        const QString path = mountPoint + QStringLiteral("/data.txt");
        // Written before fill, while there is still room, so the old content is on the mount.
        writeFileAtomically(path, "old content\n");
        QVERIFY(m_tmpfs->fill());
        try {
            writeFileAtomically(path, QByteArray(size, 'n'));
            QFAIL("a write to a full disk went through");
        } catch (const RuntimeError& e) {
            QCOMPARE(e.number(), err::DiskFull);
            QVERIFY2(e.description().contains(path), qPrintable(e.description()));
        }
        QCOMPARE(contentOf(path), QByteArray("old content\n"));
        // Only data.txt and the filler file remain. Any temporary file from the failed write must
        // be gone too.
        QCOMPARE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("data.txt"), QStringLiteral("filler")}));
    }

    void modeOfTheNewFile_data()
    {
        QTest::addColumn<int>("oldMode"); // 0: no file before
        QTest::addColumn<int>("perms");   // QFileDevice::Permissions, 0: none asked for
        QTest::addColumn<int>("expected");
        const int ownerOnly = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Rows traced: with no old file and no asked permissions, the umask 022 set below gives
        // 0644. Asked owner-only permissions give 0600, even over an old 0644 file. With no asked
        // permissions, an old 0640 file keeps 0640.
        QTest::newRow("new file, default") << 0 << 0 << 0644;
        QTest::newRow("new file, owner only") << 0 << ownerOnly << 0600;
        QTest::newRow("old mode kept") << 0640 << 0 << 0640;
        QTest::newRow("asked mode replaces old") << 0644 << ownerOnly << 0600;
    }
    void modeOfTheNewFile()
    {
        QFETCH(int, oldMode);
        QFETCH(int, perms);
        QFETCH(int, expected);
        const QString path = filePath(QStringLiteral("f.ini"));
        if (oldMode != 0) {
            writeFileAtomically(path, "old");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(oldMode)), 0);
        }
        // The umask is pinned for this one write so the default mode is predictable, and it is
        // restored right after.
        const mode_t oldMask = ::umask(022);
        writeFileAtomically(path, "new", QFileDevice::Permissions(perms));
        ::umask(oldMask);
        QCOMPARE(contentOf(path), QByteArray("new"));
        QCOMPARE(int(modeOf(path)), expected);
    }

    void linkIsFollowed()
    {
        const QString real = filePath(QStringLiteral("real.ini"));
        const QString link = filePath(QStringLiteral("link.ini"));
        writeFileAtomically(real, "old");
        QVERIFY(QFile::link(real, link));
        // Writing through the link must change the target's content and leave the link itself in
        // place.
        writeFileAtomically(link, "new");
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contentOf(real), QByteArray("new"));
    }

    void unwritablePlaceIsReported_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing directory") << "missing";
        QTest::newRow("link to a pipe") << "pipe";
        QTest::newRow("directory in the way") << "directory";
    }
    void unwritablePlaceIsReported()
    {
        QFETCH(QString, kind);
        // Each row puts something different at the target path. For the pipe row, the path is a
        // symlink to a FIFO in the same directory.
        QString path = filePath(QStringLiteral("data.dat"));
        const QString pipe = filePath(QStringLiteral("pipe"));
        if (kind == QLatin1String("missing"))
            path = filePath(QStringLiteral("no/such/dir/data.dat"));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));
        else {
            // A pipe stands in for a device such as /dev/zero, which must never be replaced.
            QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            QVERIFY(QFile::link(pipe, path));
        }
        try {
            writeFileAtomically(path, "x");
            QFAIL("the write went through");
        } catch (const RuntimeError& e) {
            QCOMPARE(e.number(), err::PathFileAccess);
            QVERIFY2(e.description().contains(path), qPrintable(e.description()));
        }
        // The node behind the link must still be a FIFO. The failed write must not have replaced
        // it with a regular file.
        if (kind == QLatin1String("pipe")) {
            struct stat st {
            };
            QCOMPARE(::stat(QFile::encodeName(pipe).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        }
        // No regular file may exist at the path afterwards, and no sibling whose name contains
        // data.dat. may be left over.
        QVERIFY(!QFileInfo(path).isFile());
        QCOMPARE(QDir(m_dir.path())
                     .entryList(QDir::Files | QDir::Hidden | QDir::System)
                     .filter(QStringLiteral("data.dat.")),
                 QStringList());
    }

    void readCapped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("smaller than the cap")
            << "file" << qint64(100) << true << QByteArray("0123456789") << false;
        QTest::newRow("exactly the cap") << "file" << qint64(10) << true << QByteArray("0123456789") << false;
        QTest::newRow("larger than the cap") << "file" << qint64(4) << true << QByteArray("0123") << true;
        QTest::newRow("empty file") << "empty" << qint64(10) << true << QByteArray() << false;
        // The zero device never ends, so the read must stop at the 300000-byte cap, return zero
        // bytes and report truncation.
        QTest::newRow("link to an endless device")
            << "zero" << qint64(300000) << true << QByteArray(300000, '\0') << true;
        QTest::newRow("missing") << "missing" << qint64(10) << false << QByteArray() << false;
        QTest::newRow("directory") << "directory" << qint64(10) << false << QByteArray() << false;
    }
    void readCapped()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, cap);
        QFETCH(bool, readable);
        QFETCH(QByteArray, expected);
        QFETCH(bool, truncated);
        const QString path = filePath(QStringLiteral("data.dat"));
        if (kind == QLatin1String("file"))
            writeFileAtomically(path, "0123456789");
        else if (kind == QLatin1String("empty"))
            writeFileAtomically(path, QByteArray());
        else if (kind == QLatin1String("zero")) {
            struct stat st {
            };
            // Skipped where /dev/zero is missing or is not a character device.
            if (::stat("/dev/zero", &st) != 0 || !S_ISCHR(st.st_mode))
                QSKIP("/dev/zero is not the zero device on this machine");
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));

        // cut starts as the opposite of the expected value, so the final comparison proves
        // readFileCapped set it rather than left it alone.
        bool cut = !truncated;
        const std::optional<QByteArray> bytes = readFileCapped(path, cap, &cut);
        QCOMPARE(bytes.has_value(), readable);
        // Missing paths and directories give no value, and the flag is not checked for them.
        if (!readable)
            return;
        QCOMPARE(*bytes, expected);
        QCOMPARE(cut, truncated);
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
