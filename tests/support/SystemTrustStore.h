#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <map>

namespace vellomar::test {

// This machine's store of trusted certificate authorities (/etc/ssl/certs) with a test's own
// authorities in it, for clients that must be tested on the trust they have in production: a copy
// of the store with the authorities added as update-ca-certificates adds them, which an isolated
// run of the test lays over /etc/ssl/certs. The machine's own store is never changed.
//
// A test built this way has two halves: the one outside starts the servers and hands the child
// what it needs to reach them; the one in the child (SystemTrustStore::inCopy()) runs the clients.
class SystemTrustStore {
public:
    // Whether this process is the child that sees the copy.
    static bool inCopy();
    // A value that the half outside handed the child.
    static QString value(const QString& name);

    // Runs the current test in the child, trusting `authorities` besides the system's. Answers
    // whether the child's test passed; its output is printed here.
    static bool runCurrentTestTrusting(const QList<QSslCertificate>& authorities,
                                       const std::map<QString, QString>& values);
    // In an isolated run's child, whose mounts are its own: lays the copy over the store for the
    // rest of the child's life, for servers the child starts itself (in a network of its own, none
    // outside can be reached). Answers whether it could.
    static bool trustInThisChild(const QList<QSslCertificate>& authorities);
};

} // namespace vellomar::test
