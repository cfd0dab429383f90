#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

namespace vellomar {

// Small pictures of the first still of each incident. Each file is decoded once, off the main
// thread, straight to the size it is shown at; later asks answer from memory.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // `size` and `cornerRadius` in device pixels: the picture fills the size, centred, and is cut
    // to a rounded rectangle (transparent outside).
    ThumbnailCache(QSize size, qreal cornerRadius, QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The picture when it is ready; a null image while it loads or when the file is no picture.
    // Asking for a file not yet known starts loading it.
    QImage thumbnail(const QString& path);

    // Loads the file on the calling thread (the decoding of one thumbnail).
    static QImage decode(const QString& path, QSize size, qreal cornerRadius);

signals:
    // A picture became ready (or turned out not to load).
    void thumbnailReady(const QString& path);

private:
    QSize m_size;
    qreal m_cornerRadius;
    QHash<QString, QImage> m_images; // null while loading or when the file is no picture
    QThreadPool m_decoding;
};

} // namespace vellomar
