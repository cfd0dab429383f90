#include "menubar/ThumbnailCache.h"

#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent>

namespace vellomar {

ThumbnailCache::ThumbnailCache(QSize size, qreal cornerRadius, QObject* parent)
    : QObject(parent), m_size(size), m_cornerRadius(cornerRadius)
{
    // One picture at a time: several decoders at once take the processor from the main thread
    // just as the window paints the rows that asked for them.
    m_decoding.setMaxThreadCount(1);
}

ThumbnailCache::~ThumbnailCache()
{
    m_decoding.clear();
    m_decoding.waitForDone();
}

QImage ThumbnailCache::decode(const QString& path, QSize size, qreal cornerRadius)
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
    // Cut to the rounded frame here, once, so that painting it needs no clipping.
    QImage thumbnail(size, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(Qt::transparent);
    QPainter painter(&thumbnail);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(image.copy(frame));
    painter.drawRoundedRect(QRectF(thumbnail.rect()), cornerRadius, cornerRadius);
    painter.end();
    return thumbnail;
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
    watcher->setFuture(QtConcurrent::run(&m_decoding, &ThumbnailCache::decode, path, m_size, m_cornerRadius));
    return {};
}

} // namespace vellomar
