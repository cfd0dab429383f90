#pragma once

#include <QPointer>
#include <QTcpSocket>

#include <mutex>
#include <vector>

namespace vellomar::test {

// The connections a loopback test server has accepted, those still open and the most open at
// once, counted on the server's thread and read from any.
class ConnectionCounter {
public:
    struct Counts {
        int accepted = 0;
        int open = 0;
        int mostOpen = 0; // the most open at once so far
    };

    // Counts `socket`, just accepted, as open until it disconnects. Call it on the server's thread.
    void count(QTcpSocket* socket);
    Counts counts() const;

private:
    mutable std::mutex m_mutex;
    Counts m_counts;
    std::vector<QPointer<QTcpSocket>> m_accepted; // on the server's thread only
};

} // namespace vellomar::test
