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
// Creates `folder` holding `count` small files "0.jpg", "1.jpg"...
bool fillFolder(const QString& folder, int count);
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

// Swaps the folder at `path` for a link to `target` the moment something opens it, as a
// program racing a removal would: the folder itself moves to `path` + ".moved". Gives up after
// `seconds`.
class SwapOnOpen {
public:
    SwapOnOpen(const QString& path, const QString& target, int seconds = 10);
    ~SwapOnOpen();

    // Whether the folder was swapped (wait for it with a deadline: it happens on a thread).
    bool swapped() const { return m_swapped; }

private:
    void watch(QByteArray path, QByteArray target, int seconds);

    int m_inotify = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_swapped = false;
    std::thread m_thread;
};

} // namespace vellomar::test
