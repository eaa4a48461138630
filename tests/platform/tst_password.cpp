/*
 * Checks the password store in brondel::password: protect turns non-empty text into "sodium:" plus
 * Base64 of a 24-byte nonce, a 16-byte tag and the encrypted UTF-8 bytes, using a 32-byte key file
 * that it creates with mode 0600 and then reuses. unprotect returns text without the prefix
 * unchanged, and gives an empty optional for anything it cannot decrypt. reveal throws a
 * RuntimeError naming the key file instead. Every test starts without a key file, and the writeKey
 * and readKey helpers replace or inspect that file directly to simulate a damaged or foreign key.
 */
#include "platform/PasswordProtector.h"
#include "platform/RuntimeError.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace password = brondel::password;

class TestPassword : public QObject
{
    Q_OBJECT

private:
    // Removes the old file first so the new key starts from nothing. A QVERIFY failure here only
    // leaves the helper, but it is still recorded against the calling test.
    static void writeKey(const QByteArray& bytes)
    {
        QFile::remove(password::keyFilePath());
        QFile key(password::keyFilePath());
        QVERIFY(key.open(QIODevice::WriteOnly));
        QCOMPARE(key.write(bytes), bytes.size());
    }

    // Gives an empty array when the key file is missing or cannot be opened, so later comparisons
    // still have a value to check.
    static QByteArray readKey()
    {
        QFile key(password::keyFilePath());
        return key.open(QIODevice::ReadOnly) ? key.readAll() : QByteArray();
    }

private slots:
    // Runs before every test function and every data row, so the first protect call in each case
    // has to create a new key.
    void init() { QFile::remove(password::keyFilePath()); }
    void cleanupTestCase() { QFile::remove(password::keyFilePath()); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("empty") << QString();
        QTest::newRow("ASCII") << QStringLiteral("hunter2 with blanks ");
        QTest::newRow("non-ASCII") << QStringLiteral("Pässwört-пароль-密码-🔑");
        QTest::newRow("long") << QString(5000, QLatin1Char('x')) + QStringLiteral("end");
        // Text that already carries the prefix must still come back unchanged after going through
        // protect and unprotect.
        QTest::newRow("looks stored") << QStringLiteral("sodium:AAAA");
    }

    void roundTrip()
    {
        QFETCH(QString, plain);
        const QString stored = password::protect(plain);
        QCOMPARE(password::unprotect(stored), std::optional<QString>(plain));
        if (plain.isEmpty()) {
            // Nothing secret to hide: stored as empty text, and no key is made for it.
            QVERIFY(stored.isEmpty());
            QVERIFY(!QFile::exists(password::keyFilePath()));
            return;
        }
        QVERIFY(password::isProtected(stored));
        QVERIFY(stored.startsWith(QStringLiteral("sodium:")));
        // The stored form must never contain the password itself as readable text.
        QVERIFY(!stored.contains(plain));
        const auto box =
            QByteArray::fromBase64Encoding(stored.mid(7).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(box);
        QVERIFY(!box.decoded.contains(plain.toUtf8()));
        // For "hunter2 with blanks " (20 UTF-8 bytes) the box is 24 + 16 + 20 = 60 bytes.
        QCOMPARE(box.decoded.size(), 24 + 16 + plain.toUtf8().size()); // nonce + tag + text
    }

    void plainStoredValueIsTakenAsIs_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << QString();
        QTest::newRow("ASCII") << QStringLiteral("secret");
        QTest::newRow("blanks") << QStringLiteral("  two  ");
        QTest::newRow("non-ASCII") << QStringLiteral("Geheimnis-ü");
        // The prefix only counts at the very start, so the leading blank makes this ordinary plain
        // text.
        QTest::newRow("prefix not at start") << QStringLiteral(" sodium:abc");
    }

    void plainStoredValueIsTakenAsIs()
    {
        QFETCH(QString, stored);
        QVERIFY(!password::isProtected(stored));
        QCOMPARE(password::unprotect(stored), std::optional<QString>(stored));
    }

    void keyIsPrivateAndKept()
    {
        // With the umask cleared, a 0600 mode can only come from protect itself and not from the
        // process mask.
        const mode_t oldMask = ::umask(0);
        const QString stored = password::protect(QStringLiteral("pw"));
        ::umask(oldMask);

        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(password::keyFilePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        // The key is exactly 32 raw bytes.
        QCOMPARE(st.st_size, off_t(32));

        const QByteArray key = readKey();
        QVERIFY(password::protect(QStringLiteral("other")) != stored);
        QCOMPARE(readKey(), key); // reused, not replaced
    }

    void freshNonceEachTime()
    {
        const QString first = password::protect(QStringLiteral("same"));
        const QString second = password::protect(QStringLiteral("same"));
        QVERIFY(first != second);
        // Twenty-four nonce bytes encode to exactly 32 Base64 characters without padding, so these
        // characters hold only the nonce.
        QVERIFY(first.mid(7, 32) != second.mid(7, 32)); // the nonce differs
        QCOMPARE(password::unprotect(second), std::optional<QString>(QStringLiteral("same")));
    }

    void undecryptableGivesNothing_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("ciphertext byte flipped") << QStringLiteral("ciphertext");
        QTest::newRow("tag byte flipped") << QStringLiteral("tag");
        QTest::newRow("nonce byte flipped") << QStringLiteral("nonce");
        QTest::newRow("truncated") << QStringLiteral("truncate");
        QTest::newRow("not Base64") << QStringLiteral("garbage");
        QTest::newRow("different key") << QStringLiteral("otherkey");
        QTest::newRow("key missing") << QStringLiteral("nokey");
        QTest::newRow("key damaged") << QStringLiteral("shortkey");
        QTest::newRow("key is a pipe") << QStringLiteral("pipe");
    }

    void undecryptableGivesNothing()
    {
        QFETCH(QString, damage);
        const QString stored = password::protect(QStringLiteral("correct horse"));
        QByteArray box = QByteArray::fromBase64(stored.mid(7).toLatin1());
        QString tampered = stored;
        // Flips the lowest bit of one byte and rebuilds a well-formed stored value, so only the
        // crypto check can reject it.
        const auto flip = [&](qsizetype at) {
            box[at] = char(box[at] ^ 0x01);
            tampered = QStringLiteral("sodium:") + QString::fromLatin1(box.toBase64());
        };
        // Offset 3 lies in the nonce (bytes 0–23), 26 lies in the tag (24–39) and the last byte is
        // ciphertext. Keeping 30 bytes leaves less than the 40-byte header. The pipe case replaces
        // the key with a FIFO, which a blocking open would wait on forever.
        if (damage == QLatin1String("nonce"))
            flip(3);
        else if (damage == QLatin1String("tag"))
            flip(24 + 2);
        else if (damage == QLatin1String("ciphertext"))
            flip(box.size() - 1);
        else if (damage == QLatin1String("truncate"))
            tampered = QStringLiteral("sodium:") + QString::fromLatin1(box.left(30).toBase64());
        else if (damage == QLatin1String("garbage"))
            tampered = QStringLiteral("sodium:not*base64!");
        else if (damage == QLatin1String("otherkey"))
            writeKey(QByteArray(32, 'k'));
        else if (damage == QLatin1String("nokey"))
            QVERIFY(QFile::remove(password::keyFilePath()));
        else if (damage == QLatin1String("shortkey"))
            writeKey(readKey().left(31));
        else if (damage == QLatin1String("pipe")) // opening it for reading must not wait for a writer
            QVERIFY(QFile::remove(password::keyFilePath()) &&
                    ::mkfifo(QFile::encodeName(password::keyFilePath()).constData(), 0600) == 0);

        // Every kind of damage must give no value at all, not a wrong or empty password.
        QCOMPARE(password::unprotect(tampered), std::nullopt);
        // read for use, it is an error that names the key, never an empty password
        try {
            password::reveal(tampered);
            QFAIL("reveal() gave a password it could not decrypt");
        } catch (const brondel::RuntimeError& e) {
            QVERIFY2(e.description().contains(password::keyFilePath()), qPrintable(e.description()));
        }
    }

    void keyOfAnotherUserIsRefused()
    {
        // chown to another owner needs root, so the test is skipped for other users.
        if (::geteuid() != 0)
            QSKIP("only root can hand the key to another user");
        const QString stored = password::protect(QStringLiteral("pw"));
        const QByteArray key = readKey();
        const QByteArray path = QFile::encodeName(password::keyFilePath());
        const uid_t nobody = 65534;
        // Hands the existing key to a uid other than the caller's, while its contents stay the
        // same.
        QCOMPARE(::chown(path.constData(), nobody, nobody), 0);

        try {
            password::protect(QStringLiteral("pw"));
            QFAIL("protect() used a key that belongs to another user");
        } catch (const brondel::RuntimeError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("another user")), qPrintable(e.description()));
            QVERIFY(e.description().contains(password::keyFilePath()));
        }
        // The value stored earlier can no longer be read either, and the checks below show that
        // the refused key was left with its owner and its bytes unchanged.
        QCOMPARE(password::unprotect(stored), std::nullopt);
        struct stat st {
        };
        QCOMPARE(::stat(path.constData(), &st), 0);
        QCOMPARE(st.st_uid, nobody);
        QCOMPARE(readKey(), key);
    }

    // A key file that has the wrong length must be reported, not silently overwritten, because
    // overwriting it would make every stored password unreadable.
    void damagedKeyIsNotReplaced()
    {
        const QByteArray damaged("too short");
        writeKey(damaged);
        try {
            password::protect(QStringLiteral("pw"));
            QFAIL("protect() accepted a damaged key");
        } catch (const brondel::RuntimeError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("damaged")), qPrintable(e.description()));
            QVERIFY(e.description().contains(password::keyFilePath()));
        }
        QCOMPARE(readKey(), damaged);
    }
};

QTEST_GUILESS_MAIN(TestPassword)
#include "tst_password.moc"
