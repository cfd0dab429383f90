#pragma once

#include "support/LoopbackPushService.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <atomic>
#include <memory>

namespace vellomar::test {

class LoopbackServerThread;

// A push service on 127.0.0.1 over TLS, HTTP/1.1 only, with a certificate of its own authority,
// that stalls the first connection it accepts and serves every later one: each POST, whatever
// its path, gets 201 Created with no content, and the connection is kept. It runs on a thread of
// its own and answers by real time.
class StallingPushService {
public:
    // How the first connection stalls: accepted and then never read or written, or its client's
    // hello read and never answered. Either way it stays open.
    enum class Stall { atTcp, inTlsHandshake };

    explicit StallingPushService(Stall stall);
    ~StallingPushService();

    bool isRunning() const { return m_port != 0; }
    // "https://127.0.0.1:<port>/push/" followed by `name`.
    QString url(const QString& name) const;
    // The authority to trust for this service.
    QList<QSslCertificate> certificates() const { return m_authority.certificates(); }

    int connectionsAccepted() const;
    int requestsAnswered() const;

private:
    struct Counts {
        std::atomic<int> connectionsAccepted = 0;
        std::atomic<int> requestsAnswered = 0;
    };
    class Listener;

    TestCertificateAuthority m_authority;
    std::shared_ptr<Counts> m_counts;
    std::unique_ptr<LoopbackServerThread> m_thread;
    quint16 m_port = 0;
};

} // namespace vellomar::test
