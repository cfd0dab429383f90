/*
 * Helpers that put FIFOs, links and files where the code under test expects its own files, and
 * inspect entries with lstat so that a link is reported as a link and not followed. ScopedUmask
 * swaps the process umask and puts the old one back when it is destroyed. FifoWatchdog and
 * SwapOnOpen each start a thread in their constructor and join it in their destructor. After a
 * grace period, the first keeps opening a FIFO for writing so that a reader blocked on opening it
 * is let go. The second waits for an inotify open event on a folder and replaces the folder with a
 * link.
 */
#include "support/FileHazards.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellomar::test {

bool makeFifo(const QString& path)
{
    // Created with mode 0600 before the umask applies; this fails, and answers false, when
    // anything already exists at `path`.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool makeLink(const QString& target, const QString& path)
{
    // The target need not exist, so this can make dangling links; it fails when `path` is already
    // taken.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncate lets shorter content replace longer old content; a short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one both answer an empty array, so callers cannot tell them
    // apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool fillFolder(const QString& folder, int count)
{
    // mkpath also succeeds when the folder exists, so earlier entries stay and same-named files
    // are overwritten.
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        // For example, count 3 gives 0.jpg, 1.jpg and 2.jpg, each holding the single byte "x"; the
        // first failed write stops the loop.
        if (!writeFile(QStringLiteral("%1/%2.jpg").arg(folder).arg(i), "x"))
            return false;
    }
    return true;
}

QString entryType(const QString& path)
{
    struct stat status {};
    // Any lstat failure reads as "missing", not only a path that does not exist.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    if (S_ISREG(status.st_mode))
        return QStringLiteral("file");
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("link");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("fifo");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("folder");
    return QStringLiteral("other");
}

unsigned entryMode(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits; a
    // regular file with mode 0644 answers 0644.
    return status.st_mode & 07777;
}

// umask returns the previous mask, kept for the destructor; nested instances restore correctly
// only when destroyed in reverse order.
ScopedUmask::ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}

ScopedUmask::~ScopedUmask()
{
    ::umask(m_saved);
}

// m_thread is declared last, so the thread starts only after the mutex, condition and flags exist.
FifoWatchdog::FifoWatchdog(QString path, int seconds)
    : m_path(std::move(path)), m_thread([this, seconds] { watch(seconds); })
{
}

FifoWatchdog::~FifoWatchdog()
{
    {
        // Setting the flag under the mutex means the watcher cannot miss the notification between
        // its predicate check and its wait.
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_one();
    // Joining waits at most one 50 ms round plus an open attempt.
    m_thread.join();
}

void FifoWatchdog::watch(int seconds)
{
    std::unique_lock lock(m_mutex);
    // When the test ends within the grace period, the FIFO is never opened for writing.
    if (m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; }))
        return;
    // A writer that opens and closes at once lets a blocked open return; its read then ends.
    const QByteArray path = QFile::encodeName(m_path);
    // Keeps retrying every 50 ms, because a reader may only start blocking after an earlier
    // attempt.
    while (!m_done.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_finished; })) {
        // A nonblocking open for writing fails when no reader has the FIFO open, so m_tripped is
        // set only when a reader was there.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Closing at once gives the reader end of file.
            m_tripped = true;
            ::close(fd);
        }
    }
}

// A nonblocking descriptor, so a read after poll never stalls the loop.
SwapOnOpen::SwapOnOpen(const QString& path, const QString& target, int seconds)
    : m_inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
{
    // Watched before the constructor returns, so no open made after it is missed.
    const QByteArray encoded = QFile::encodeName(path);
    // IN_ONLYDIR makes the watch fail on anything but a folder; on any failure no thread starts
    // and swapped() stays false.
    if (m_inotify < 0 || ::inotify_add_watch(m_inotify, encoded.constData(), IN_OPEN | IN_ONLYDIR) < 0)
        return;
    // The thread gets its own copies of the encoded paths, so it does not depend on the caller's
    // strings.
    m_thread =
        std::thread([this, encoded, target, seconds] { watch(encoded, QFile::encodeName(target), seconds); });
}

SwapOnOpen::~SwapOnOpen()
{
    // The watch loop checks m_stop every poll round of at most 20 ms, which bounds the join.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, so the thread never polls a closed descriptor.
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void SwapOnOpen::watch(QByteArray path, QByteArray target, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    alignas(inotify_event) char buffer[4096];
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        pollfd watched{m_inotify, POLLIN, 0};
        // A timeout or a poll error both just start the next round, until the deadline or m_stop.
        if (::poll(&watched, 1, 20) <= 0)
            continue;
        // A failed read gives -1, and the loop below then does not run.
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Each record is a header followed by `len` bytes of name, so both are stepped over.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // The folder itself, not an entry in it.
            if (!(event->mask & IN_OPEN) || event->len != 0)
                continue;
            ::rename(path.constData(), (path + ".moved").constData());
            ::symlink(target.constData(), path.constData());
            m_swapped = true;
            // Only the first open of the folder causes a swap; later opens reach the link.
            return;
        }
    }
}

} // namespace vellomar::test
