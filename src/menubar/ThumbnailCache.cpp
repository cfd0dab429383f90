#include "menubar/ThumbnailCache.h"

#include <QImageReader>
#include <QPointer>
#include <QtConcurrent>

namespace vellomar {

ThumbnailCache::ThumbnailCache(QSize size, QObject* parent) : QObject(parent), m_size(size) {}

QImage ThumbnailCache::decode(const QString& path, QSize size)
{
    QImageReader reader(path);
    const QSize original = reader.size();
    if (!original.isValid() || size.isEmpty())
        return {};
    // Aspect fill: scale so the picture covers the frame, then cut the overflow evenly.
    const QSize scaled = original.scaled(size, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(scaled);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    const QRect frame((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                      size.width(), size.height());
    return image.copy(frame);
}

QImage ThumbnailCache::thumbnail(const QString& path)
{
    const auto found = m_images.constFind(path);
    if (found != m_images.constEnd())
        return *found;
    m_images.insert(path, QImage());
    auto* watcher = new QFutureWatcher<QImage>(this);
    QPointer<ThumbnailCache> self = this;
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [self, watcher, path] {
        watcher->deleteLater();
        if (!self)
            return;
        self->m_images[path] = watcher->result();
        emit self->thumbnailReady(path);
    });
    watcher->setFuture(QtConcurrent::run(&ThumbnailCache::decode, path, m_size));
    return {};
}

} // namespace vellomar
