#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace vellomar::test {

// What the tests put where a file of ours belongs, and how they look at what is there
// afterwards without following links.

bool makeFifo(const QString& path);
bool makeLink(const QString& target, const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// "file", "link", "fifo", "folder", "other" or "missing", for the entry itself.
QString entryType(const QString& path);
// The permission bits of the entry itself (0 when missing).
unsigned entryMode(const QString& path);

// Sets the process umask while it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();

private:
    mode_t m_saved;
};

// Frees a reader stuck in opening the FIFO at `path`, so that a test of code that would block
// there fails instead of hanging. Does nothing unless the test is still running after
// `seconds`.
class FifoWatchdog {
public:
    explicit FifoWatchdog(QString path, int seconds = 10);
    ~FifoWatchdog();

    // Whether a reader had to be freed.
    bool tripped() const { return m_tripped; }

private:
    void watch(int seconds);

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::atomic<bool> m_tripped = false;
    std::thread m_thread;
};

} // namespace vellomar::test
