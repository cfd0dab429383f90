#include "alarm/FacePositions.h"

#include <algorithm>

namespace vellomar {

namespace {

// A centre between 1/6 and 5/6 of the image maps inside -1...1; farther out saturates.
double gazeCoordinate(double centre)
{
    return std::clamp(1.5 * (1 - 2 * centre), -1.0, 1.0);
}

bool sameFaces(const QList<QPointF>& a, const QList<QPointF>& b)
{
    // QPointF's own comparison is fuzzy; a moving face must publish even the smallest step.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const QPointF& p, const QPointF& q) { return p.x() == q.x() && p.y() == q.y(); });
}

} // namespace

void FacePositions::setFaces(const QList<QPointF>& faces)
{
    if (sameFaces(m_faces, faces))
        return;
    m_faces = faces;
    emit facesChanged();
}

void FacePositions::update(const std::vector<QRectF>& rectangles)
{
    QList<QPointF> points;
    points.reserve(qsizetype(rectangles.size()));
    for (const QRectF& rectangle : rectangles) {
        const QPointF centre = rectangle.center();
        points.append(QPointF(gazeCoordinate(centre.x()), gazeCoordinate(centre.y())));
    }
    setFaces(points);
}

} // namespace vellomar
