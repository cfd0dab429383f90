#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QThreadPool>

namespace vellomar {

// Small pictures of the first still of each incident, decoded off the main thread straight to
// the size they are shown at. A picture serves one listing of the history after another only
// while its file stays the same; a file that did not load is tried again at the next listing.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // A still larger than this is not read: it shows the placeholder.
    static constexpr qint64 maxStillBytes = 32 * 1024 * 1024;

    // `size` and `cornerRadius` in device pixels: the picture fills the size, centred, and is cut
    // to a rounded rectangle (transparent outside).
    ThumbnailCache(QSize size, qreal cornerRadius, QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The picture when it is ready; a null image while it loads or when the file is no picture.
    // Asking for a file not yet loaded in this listing, or changed since it was, starts loading it.
    QImage thumbnail(const QString& path);

    // A new listing of the history, showing the stills `shownPaths`: the pictures of other files
    // are dropped, files that did not load are forgotten, and each picture kept is compared with
    // its file again when it is next asked for.
    void renew(const QStringList& shownPaths);

    // How many files have a picture or a load under way.
    qsizetype heldCount() const { return m_pictures.size(); }

    // Loads the file on the calling thread (the decoding of one thumbnail). Only a regular file
    // of at most maxStillBytes is read, and never in a way that could wait for a writer.
    static QImage decode(const QString& path, QSize size, qreal cornerRadius);

signals:
    // A picture became ready (or turned out not to load).
    void thumbnailReady(const QString& path);

private:
    // What changes when the file at a path is replaced, rewritten or has its rights changed.
    struct FileVersion {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileVersion&) const = default;
    };
    static FileVersion versionOf(const QString& path);

    struct Picture {
        FileVersion version; // of the file the picture is loaded from
        QImage image;        // null while loading or when the file did not load
        bool loading = true;
        bool checked = true; // compared with its file in this listing
        quint64 load = 0;    // the load that fills it; an older one's result is dropped
    };
    void finishLoad(const QString& path, quint64 load, const QImage& image);

    QSize m_size;
    qreal m_cornerRadius;
    QHash<QString, Picture> m_pictures;
    quint64 m_loads = 0;
    QThreadPool m_decoding;
};

} // namespace vellomar
