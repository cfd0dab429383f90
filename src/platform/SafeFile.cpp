#include "platform/SafeFile.h"

#include "platform/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellomar::platform {

namespace {

const Logger log(QStringLiteral("app"));

constexpr mode_t ownerOnlyFile = 0600;
constexpr mode_t ownerOnlyFolder = 0700;
constexpr qint64 readChunkBytes = 64 * 1024;

FileError failure(const QString& what, const QString& path, int error)
{
    return FileError{QStringLiteral("%1 %2: %3").arg(what, path, qt_error_string(error))};
}

// Closes the descriptor whatever way the function ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now, answering the close's own failure (a write error may show only here).
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Makes the rename itself durable, so a crash right after a write cannot bring back the old file.
void syncFolder(const QByteArray& folder)
{
    Descriptor descriptor(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.isOpen())
        ::fsync(descriptor.get());
}

// Deeper than anything we write; bounds the descriptors a removal holds at once.
constexpr int maxRemovalDepth = 64;
// How often an entry that keeps changing kind under us is dealt with before giving up.
constexpr int entryAttempts = 3;
// How many names an entry kept aside may take before giving up, when earlier ones are taken.
constexpr int asideNames = 100;

int removeEntryAt(int folder, const char* name, int depth);

// Removes every entry but those named in `kept` from the folder open as `folder`, which it
// closes. Answers errno, or 0.
int emptyFolder(int folder, int depth, const std::set<QByteArray>& kept = {})
{
    DIR* const entries = ::fdopendir(folder);
    if (!entries) {
        const int error = errno;
        ::close(folder);
        return error;
    }
    // Every name first: entries removed while the folder is read may or may not be listed.
    std::vector<QByteArray> names;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (!entry) {
            error = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && !kept.contains(name))
            names.push_back(name);
    }
    for (const QByteArray& name : names) {
        if (error)
            break;
        error = removeEntryAt(::dirfd(entries), name.constData(), depth);
        // Gone already: whoever removed it did our work.
        if (error == ENOENT)
            error = 0;
    }
    ::closedir(entries);
    return error;
}

// Removes the entry `name` of the folder open as `folder`, relative to that descriptor and
// without following a link. Answers errno, or 0.
int removeEntryAt(int folder, const char* name, int depth)
{
    int error = 0;
    for (int attempt = 0; attempt < entryAttempts; ++attempt) {
        if (::unlinkat(folder, name, 0) == 0)
            return 0;
        error = errno;
        if (error != EISDIR)
            return error;
        if (depth >= maxRemovalDepth)
            return ENAMETOOLONG;
        const int below = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) {
            error = errno;
            // No longer a folder: removed as whatever it is now on the next attempt.
            if (error == ENOTDIR || error == ELOOP)
                continue;
            return error;
        }
        if ((error = emptyFolder(below, depth + 1)))
            return error;
        if (::unlinkat(folder, name, AT_REMOVEDIR) == 0)
            return 0;
        error = errno;
        if (error != ENOTDIR)
            return error;
    }
    return error;
}

// Removes the entry `name` of the folder at `folder`, opened with `openFlags` added. Answers
// the failure, naming the entry.
std::optional<FileError> removeEntryOf(const QString& folder, int openFlags, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    const Descriptor opened(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | openFlags));
    if (!opened.isOpen())
        return failure(QStringLiteral("could not remove"), path, errno);
    if (const int error = removeEntryAt(opened.get(), QFile::encodeName(name).constData(), 0))
        return failure(QStringLiteral("could not remove"), path, error);
    return std::nullopt;
}

} // namespace

const QString SafeFile::asideSuffix = QStringLiteral(".corrupt");

SafeFile::ReadResult SafeFile::read(const QString& path, qint64 maxBytes)
{
    // O_NONBLOCK keeps a FIFO from holding the open until a writer comes; it does nothing to
    // reads of a regular file.
    Descriptor file(::open(QFile::encodeName(path).constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {std::nullopt, ReadFailure::missing};
        return {std::nullopt, errno == ELOOP ? ReadFailure::notRegularFile : ReadFailure::unreadable};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return {std::nullopt, ReadFailure::unreadable};
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, ReadFailure::notRegularFile};
    if (status.st_size > maxBytes)
        return {std::nullopt, ReadFailure::tooLarge};

    // The file may grow while it is read: the cap holds for what is read, not for what fstat said.
    QByteArray bytes;
    for (;;) {
        const qint64 start = bytes.size();
        bytes.resize(start + readChunkBytes);
        const ssize_t count = ::read(file.get(), bytes.data() + start, std::size_t(readChunkBytes));
        if (count < 0 && errno == EINTR) {
            bytes.resize(start);
            continue;
        }
        if (count < 0)
            return {std::nullopt, ReadFailure::unreadable};
        bytes.resize(start + count);
        if (bytes.size() > maxBytes)
            return {std::nullopt, ReadFailure::tooLarge};
        if (count == 0)
            return {bytes, std::nullopt};
    }
}

std::optional<FileError> SafeFile::write(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    // A short fixed name: the target's own name may already be as long as a name can be.
    QByteArray temporary = folder + "/.vellomar-XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.isOpen())
        return failure(QStringLiteral("could not create a file in"), target.absolutePath(), errno);
    const auto abandon = [&](const QString& what) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure(what, path, error);
    };
    // mkostemp already asks for 0600; the umask could only have taken rights away.
    if (::fchmod(file.get(), ownerOnlyFile) != 0)
        return abandon(QStringLiteral("could not restrict"));
    if (!writeAll(file.get(), bytes))
        return abandon(QStringLiteral("could not write"));
    if (::fsync(file.get()) != 0 || file.close() != 0)
        return abandon(QStringLiteral("could not write"));
    if (::rename(temporary.constData(), targetName.constData()) != 0)
        return abandon(QStringLiteral("could not replace"));
    syncFolder(folder);
    return std::nullopt;
}

SafeFile::OpenResult SafeFile::openOwnedFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < entryAttempts; ++attempt) {
        // O_NONBLOCK: a FIFO found there cannot hold the open.
        Descriptor file(::open(name.constData(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                               ownerOnlyFile));
        if (file.isOpen()) {
            struct stat status {};
            if (::fstat(file.get(), &status) != 0)
                return {-1, failure(QStringLiteral("could not open"), path, errno)};
            if (S_ISREG(status.st_mode))
                return {file.release(), std::nullopt};
        } else if (errno != ELOOP && errno != EISDIR && errno != ENXIO) {
            // Set aside are a link (ELOOP), a folder (EISDIR) and a socket (ENXIO); any other failure
            // lies with the folder or the system.
            return {-1, failure(QStringLiteral("could not open"), path, errno)};
        }
        const AsideResult moved = moveAside(path);
        if (moved.failure)
            return {-1, moved.failure};
        log.error("entry in place of a file moved to %s", moved.aside);
    }
    return {-1, failure(QStringLiteral("could not open"), path, EEXIST)};
}

std::optional<FileError> SafeFile::createFolder(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString prefix;
    for (const QString& component : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + component;
        const QByteArray name = QFile::encodeName(prefix);
        if (::mkdir(name.constData(), ownerOnlyFolder) == 0) {
            // Only the folders made here are tightened: those above belong to the owner's layout.
            if (::chmod(name.constData(), ownerOnlyFolder) != 0)
                return failure(QStringLiteral("could not restrict the folder"), prefix, errno);
            continue;
        }
        if (errno != EEXIST)
            return failure(QStringLiteral("could not create the folder"), prefix, errno);
        struct stat status {};
        if (::stat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return failure(QStringLiteral("could not create the folder"), prefix, ENOTDIR);
    }
    return std::nullopt;
}

std::optional<FileError> SafeFile::createOwnedFolder(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (auto failed = createFolder(QFileInfo(absolute).absolutePath()))
        return failed;
    const QByteArray name = QFile::encodeName(absolute);
    for (int attempt = 0; attempt < entryAttempts; ++attempt) {
        if (::mkdir(name.constData(), ownerOnlyFolder) == 0) {
            if (::chmod(name.constData(), ownerOnlyFolder) != 0)
                return failure(QStringLiteral("could not restrict the folder"), absolute, errno);
            return std::nullopt;
        }
        if (errno != EEXIST)
            return failure(QStringLiteral("could not create the folder"), absolute, errno);
        struct stat status {};
        if (::lstat(name.constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            return std::nullopt;
        const AsideResult moved = moveAside(absolute);
        if (moved.failure)
            return moved.failure;
        log.error("entry in place of a folder moved to %s", moved.aside);
    }
    return failure(QStringLiteral("could not create the folder"), absolute, EEXIST);
}

std::optional<FileError> SafeFile::remove(const QString& path)
{
    const QFileInfo entry(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (entry.fileName().isEmpty())
        return failure(QStringLiteral("could not remove"), path, EINVAL);
    return removeEntryOf(entry.absolutePath(), 0, entry.fileName());
}

std::optional<FileError> SafeFile::removeEntry(const QString& folder, const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')))
        return failure(QStringLiteral("could not remove"), QDir(folder).filePath(name), EINVAL);
    return removeEntryOf(folder, O_NOFOLLOW, name);
}

std::optional<FileError> SafeFile::removeContents(const QString& path, const std::set<QString>& kept)
{
    const int folder =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return failure(QStringLiteral("could not empty"), path, errno);
    std::set<QByteArray> keptNames;
    for (const QString& name : kept)
        keptNames.insert(QFile::encodeName(name));
    if (const int error = emptyFolder(folder, 1, keptNames))
        return failure(QStringLiteral("could not empty"), path, error);
    return std::nullopt;
}

SafeFile::AsideResult SafeFile::moveAside(const QString& path)
{
    const QByteArray entry = QFile::encodeName(path);
    int error = 0;
    for (int number = 1; number <= asideNames; ++number) {
        const QString aside =
            number == 1 ? path + asideSuffix : path + asideSuffix + u'.' + QString::number(number);
        if (::rename(entry.constData(), QFile::encodeName(aside).constData()) == 0)
            return {aside, std::nullopt};
        error = errno;
        // Taken by a folder, or by a file where a folder is being kept: the next name is tried.
        if (error != EISDIR && error != ENOTDIR && error != ENOTEMPTY && error != EEXIST)
            break;
    }
    return {QString(), failure(QStringLiteral("could not move aside"), path, error)};
}

QString SafeFile::describe(ReadFailure failure)
{
    switch (failure) {
    case ReadFailure::missing:
        return QStringLiteral("no such file");
    case ReadFailure::notRegularFile:
        return QStringLiteral("not a regular file");
    case ReadFailure::tooLarge:
        return QStringLiteral("file too large");
    case ReadFailure::unreadable:
        return QStringLiteral("file cannot be read");
    }
    return {};
}

} // namespace vellomar::platform
