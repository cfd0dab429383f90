#include "menubar/ThumbnailCache.h"

#include "platform/SafeFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent>

#include <sys/stat.h>

namespace vellomar {

namespace {

qint64 nanoseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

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
    const auto file = platform::SafeFile::read(path, maxStillBytes);
    if (!file.bytes || size.isEmpty())
        return {};
    QBuffer bytes;
    bytes.setData(*file.bytes);
    QImageReader reader(&bytes);
    const QSize original = reader.size();
    if (!original.isValid())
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

ThumbnailCache::FileVersion ThumbnailCache::versionOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
            nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

QImage ThumbnailCache::thumbnail(const QString& path)
{
    const auto found = m_pictures.find(path);
    if (found != m_pictures.end() && found->checked)
        return found->image;
    const FileVersion version = versionOf(path);
    if (found != m_pictures.end() && found->version == version) {
        found->checked = true;
        return found->image;
    }
    const quint64 load = ++m_loads;
    m_pictures.insert(path, Picture{version, QImage(), true, true, load});
    auto* watcher = new QFutureWatcher<QImage>(this);
    QPointer<ThumbnailCache> self = this;
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [self, watcher, path, load] {
        watcher->deleteLater();
        if (self)
            self->finishLoad(path, load, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_decoding, &ThumbnailCache::decode, path, m_size, m_cornerRadius));
    return {};
}

void ThumbnailCache::finishLoad(const QString& path, quint64 load, const QImage& image)
{
    const auto found = m_pictures.find(path);
    // Dropped by a listing that no longer shows it, or superseded by a load of a newer file.
    if (found == m_pictures.end() || found->load != load)
        return;
    found->image = image;
    found->loading = false;
    emit thumbnailReady(path);
}

void ThumbnailCache::renew(const QStringList& shownPaths)
{
    const QSet<QString> shown(shownPaths.begin(), shownPaths.end());
    m_pictures.removeIf([&shown](const QHash<QString, Picture>::iterator& picture) {
        const bool failed = !picture->loading && picture->image.isNull();
        return failed || !shown.contains(picture.key());
    });
    for (Picture& picture : m_pictures)
        picture.checked = false;
}

} // namespace vellomar
