#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <future>

namespace vellomar::test {

// A thread of its own for a test's servers, so that they keep serving while the test blocks in a
// call. `serve` makes them on the thread, owned by the object it is given, and answers whether
// they listen; they live, with their connections, until the thread is destroyed.
class ServingThread final : public QThread {
public:
    using Serve = std::function<bool(QObject& owner)>;

    explicit ServingThread(Serve serve);
    ~ServingThread() override;

    // Starts the thread and the servers; answers whether they listen.
    bool listen();

protected:
    void run() override;

private:
    Serve m_serve;
    std::promise<bool> m_listening;
};

} // namespace vellomar::test
