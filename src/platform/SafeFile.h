#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>

namespace vellomar::platform {

// A failed file step, described for the log.
struct FileError {
    QString description;
};

// How every file of ours is read and written, so that nothing put at its path can turn it
// against us: a link is never followed, a FIFO or a device never blocks or floods a reader,
// and whatever we create belongs to the owner alone (folders 0700, files 0600, whatever the
// umask). The folders on the way to a file may be links: the owner may have placed them.
class SafeFile {
public:
    enum class ReadFailure {
        missing,
        notRegularFile, // a link, a folder, a FIFO, a device or a socket
        tooLarge,
        unreadable,
    };

    struct ReadResult {
        std::optional<QByteArray> bytes; // the whole file
        std::optional<ReadFailure> failure;
    };

    // The suffix of the name under which an unreadable file is kept for the owner.
    static const QString asideSuffix;

    // The whole file at `path` when it is a regular file of at most `maxBytes`.
    static ReadResult read(const QString& path, qint64 maxBytes);

    // Writes a new file beside `path` with mode 0600, flushes it to the disk and renames it onto
    // `path`: a reader sees the old content or the new one, whole, and whatever was at `path`
    // (a link included) is replaced rather than written through.
    static std::optional<FileError> write(const QString& path, const QByteArray& bytes);

    struct OpenResult {
        int descriptor = -1; // the caller's to close
        std::optional<FileError> failure;
    };

    // Opens the regular file at `path` for reading and writing, creating it with mode 0600, for a
    // file whose own name is ours: a link, a FIFO, a folder or anything else found there is moved
    // aside (logged) and a fresh file made in its place. No link is followed and no open blocks.
    static OpenResult openOwnedFile(const QString& path);

    // Creates the folder and the missing folders above it, each with mode 0700; an existing
    // folder (or a link to one) is left as it is.
    static std::optional<FileError> createFolder(const QString& path);

    // Creates the folder as createFolder() does, for a folder whose own name is ours: a link, or
    // anything else that is not a folder, found there is moved aside (logged) and a real folder
    // made in its place. The folders above it may be links.
    static std::optional<FileError> createOwnedFolder(const QString& path);

    // Removes whatever is at `path`: a file or a link itself, or a folder with everything below
    // it. The folder is held open while it is emptied, so nothing swapped in on the way is ever
    // followed: a link found at any level is removed as a link. Missing is a failure.
    static std::optional<FileError> remove(const QString& path);
    // Removes the entry `name` (one plain name) of the folder at `folder` as remove() removes it,
    // where `folder` must be a folder and not a link: for a folder whose own name is ours, so that
    // a link put there never leads the removal elsewhere.
    static std::optional<FileError> removeEntry(const QString& folder, const QString& name);
    // Removes every entry but those named in `kept` from the folder at `path`, which must be a
    // folder and not a link, as remove() removes each.
    static std::optional<FileError> removeContents(const QString& path, const std::set<QString>& kept = {});

    struct AsideResult {
        QString aside; // where it was kept
        std::optional<FileError> failure;
    };

    // Renames whatever is at `path` (a link itself, never its target) to `path` + asideSuffix,
    // replacing a file or link kept there earlier. Where that name holds what a rename does not
    // replace (the owner's folder, say), to the first of `path` + asideSuffix + ".2", ".3", ...
    // that can take it, so an entry there does not keep ours in place; what a folder holds is
    // never touched.
    static AsideResult moveAside(const QString& path);

    static QString describe(ReadFailure failure);
};

} // namespace vellomar::platform
