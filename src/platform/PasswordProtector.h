#pragma once

#include <QString>

#include <optional>

// The ISP password at rest: encrypted with a per-user key (32 random bytes in
// paths::configDir() + "/key", mode 0600) and stored as "sodium:" followed by
// Base64(nonce + ciphertext).
//
// An empty password carries no secret and is stored as empty text, so that the
// store's empty default keeps its meaning and no key is made for a user who
// never set a password.
namespace brondel::password {

inline const QString StoredPrefix = QStringLiteral("sodium:");

// The stored form of plain. Creates the key on first use. Throws RuntimeError
// when the key cannot be made or read, or when the key file is damaged or owned
// by another user (it is then left alone, never silently replaced).
QString protect(const QString& plain);

// The password in the clear. Stored text without the prefix is taken as a plain
// password, as written by older versions. nullopt when a protected value
// cannot be decrypted (no key, another key, damaged key or value).
std::optional<QString> unprotect(const QString& stored);

// As unprotect, but a protected value that cannot be decrypted throws RuntimeError
// saying why (key missing, unreadable, damaged, of another user, or not the key that
// protected the value), so that no caller mistakes it for an empty password.
QString reveal(const QString& stored);

bool isProtected(const QString& stored);

// Where the key lives.
QString keyFilePath();

} // namespace brondel::password
