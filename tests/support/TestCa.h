#pragma once

#include <QString>

namespace brondel::test {

// A throw-away certificate authority and a server certificate for 127.0.0.1 and
// localhost signed by it, made with the openssl command in dir. Keys are RSA, PEM.
struct TestCa {
    QString dir;
    QString caFile;   // CA certificate (PEM)
    QString certFile; // server certificate (PEM)
    QString keyFile;  // server private key (PEM, unencrypted)
    bool ok = false;
};

TestCa makeTestCa(const QString& dir);

} // namespace brondel::test
