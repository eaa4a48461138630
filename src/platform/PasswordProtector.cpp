/*
 * Encrypts and decrypts the stored password with a per-user secretbox key kept in a file under the
 * config directory. protect reads the key, making it first when missing, and returns the prefix
 * plus Base64 of a random nonce followed by MAC and ciphertext. reveal undoes this and throws with
 * a reason on any failure, while unprotect turns those failures into nullopt. Keys in memory live
 * in a KeyHolder, so they are wiped even when an exception leaves the function.
 */
#include "PasswordProtector.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/RuntimeError.h"

#include <QFile>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brondel::password {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key bytes{};
    ~KeyHolder() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Missing only when the file does not exist; Damaged for a non-regular file, a wrong size or a
// short read.
enum class KeyState { Loaded, Missing, Damaged };

void initSodium()
{
    // The static makes sodium_init run once per process; a failed start is remembered, and every
    // later call throws again.
    static const bool ok = sodium_init() >= 0;
    if (!ok)
        throw RuntimeError(err::InvalidProcedureCall,
                           QStringLiteral("The encryption library could not start."));
}

QString systemError(const QString& what, int error)
{
    return QStringLiteral("%1 %2: %3").arg(what, keyFilePath(), QString::fromLocal8Bit(std::strerror(error)));
}

// Reads the key. Throws for a key of another user and for failures other than a
// missing or damaged file.
KeyState readKey(Key& key)
{
    const QByteArray path = QFile::encodeName(keyFilePath());
    // Not blocking: a pipe put in the key's place must not hang the program.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Only a nonexistent file counts as missing; any other open failure, including a symbolic
        // link refused by O_NOFOLLOW, throws.
        if (errno == ENOENT)
            return KeyState::Missing;
        throw RuntimeError(err::PathFileAccess,
                           systemError(QStringLiteral("Cannot read the password key"), errno));
    }
    struct stat st {
    };
    // A failed fstat skips the owner check and is reported as a damaged key just below.
    const bool statted = ::fstat(fd, &st) == 0;
    // A key that someone else owns may be known to them: it protects nothing.
    if (statted && st.st_uid != ::geteuid()) {
        ::close(fd);
        throw RuntimeError(
            err::PermissionDenied,
            QStringLiteral(
                "The password key %1 belongs to another user. Remove it and enter the password again.")
                .arg(keyFilePath()));
    }
    // The file must be regular and exactly crypto_secretbox_KEYBYTES long; anything else is
    // reported, never replaced.
    if (!statted || !S_ISREG(st.st_mode) || st.st_size != off_t(key.size())) {
        ::close(fd);
        return KeyState::Damaged;
    }
    // Someone loosened the mode: the key is only ever for the owner.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    size_t got = 0;
    while (got < key.size()) {
        // Retries after signals and continues after short reads; end of file or an error stops the
        // loop, and a short total means Damaged.
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    return got == key.size() ? KeyState::Loaded : KeyState::Damaged;
}

// Makes a new key without ever exposing a partly written or world-readable
// file: written to a private temporary file, then linked into place, which
// fails rather than replaces when another process got there first.
void createKey()
{
    const QByteArray path = QFile::encodeName(keyFilePath());
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data()); // O_EXCL, mode 0600
    if (fd < 0)
        throw RuntimeError(err::PathFileAccess,
                           systemError(QStringLiteral("Cannot create the password key"), errno));

    KeyHolder fresh;
    randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
    // fsync comes before the link, so the key's bytes are on disk before the final name appears.
    const bool written = writeAll(fd, fresh.bytes.data(), fresh.bytes.size()) && ::fsync(fd) == 0;
    // Saved before close and unlink can overwrite errno.
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        throw RuntimeError(err::PathFileAccess,
                           systemError(QStringLiteral("Cannot write the password key"), writeError));
    }
    // link refuses an existing name, so a key made meanwhile by another process is kept; EEXIST
    // counts as success, and the caller rereads whichever key won.
    const bool linked = ::link(temp.constData(), path.constData()) == 0;
    const int linkError = errno;
    ::unlink(temp.constData());
    if (!linked && linkError != EEXIST)
        throw RuntimeError(err::PathFileAccess,
                           systemError(QStringLiteral("Cannot create the password key"), linkError));
}

[[noreturn]] void damagedKey()
{
    throw RuntimeError(
        err::PathFileAccess,
        QStringLiteral("The password key %1 is damaged. Remove it and enter the password again.")
            .arg(keyFilePath()));
}

} // namespace

QString keyFilePath()
{
    return paths::configDir() + QStringLiteral("/key");
}

bool isProtected(const QString& stored)
{
    return stored.startsWith(StoredPrefix);
}

QString protect(const QString& plain)
{
    if (plain.isEmpty())
        return QString();
    initSodium();

    KeyHolder key;
    KeyState state = readKey(key.bytes);
    if (state == KeyState::Missing) {
        // The key is read back after creation; a second Missing, or Damaged, ends in damagedKey.
        createKey();
        state = readKey(key.bytes);
    }
    if (state != KeyState::Loaded)
        damagedKey();

    const QByteArray message = plain.toUtf8();
    // Layout: nonce, then MAC and ciphertext; a 5-byte password gives 24 + 16 + 5 = 45 bytes,
    // which is 60 Base64 characters.
    QByteArray box(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A fresh nonce on each call, so protecting the same password twice gives different stored
    // text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(message.constData()),
                              static_cast<unsigned long long>(message.size()), nonce, key.bytes.data()) != 0)
        throw RuntimeError(err::InvalidProcedureCall, QStringLiteral("The password could not be encrypted."));
    return StoredPrefix + QString::fromLatin1(box.toBase64());
}

QString reveal(const QString& stored)
{
    if (!isProtected(stored))
        return stored;

    // One message for bad Base64, a too-short value and a failed MAC check.
    const auto unusable = [] {
        return RuntimeError(err::PathFileAccess,
                            QStringLiteral("The stored password does not open with the password key %1. "
                                           "Enter the password again.")
                                .arg(keyFilePath()));
    };
    // Strict decoding: a character outside Base64 makes the value unusable instead of being
    // skipped.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(StoredPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw unusable();
    const QByteArray& box = *decoded;
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Less than nonce plus MAC cannot be a box, and would make the message size below negative.
    if (box.size() < overhead)
        throw unusable();

    initSodium();
    KeyHolder key;
    // The format checks run first, so a malformed value throws without opening the key file.
    switch (readKey(key.bytes)) {
    case KeyState::Loaded:
        break;
    case KeyState::Missing:
        throw RuntimeError(err::PathFileAccess,
                           QStringLiteral("The password key %1 is missing. Enter the password again.")
                               .arg(keyFilePath()));
    case KeyState::Damaged:
        damagedKey();
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    QByteArray message(box.size() - overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   key.bytes.data()) != 0)
        throw unusable();
    QString plain = QString::fromUtf8(message);
    // Wipes the decrypted bytes; the returned QString still holds the password.
    sodium_memzero(message.data(), size_t(message.size()));
    return plain;
}

std::optional<QString> unprotect(const QString& stored)
{
    try {
        // Only RuntimeError becomes nullopt; any other exception still propagates.
        return reveal(stored);
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
}

} // namespace brondel::password
