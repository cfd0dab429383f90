#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellomar::platform {

namespace {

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

std::optional<FileError> SafeFile::moveAside(const QString& path)
{
    const QString aside = path + asideSuffix;
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return failure(QStringLiteral("could not move aside"), path, errno);
    return std::nullopt;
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
