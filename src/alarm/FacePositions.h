#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <vector>

namespace vellomar {

// The gaze points of the faces the camera sees, each coordinate in -1...1: x mirrored (a face
// on the left of the camera image looks right), y pointing down. Main thread only.
class FacePositions : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QList<QPointF>& faces() const { return m_faces; }
    // Notifies only when the list differs (points compared exactly).
    void setFaces(const QList<QPointF>& faces);

    // Replaces the faces with the gaze points of `rectangles` (normalised, origin at the bottom left).
    void update(const std::vector<QRectF>& rectangles);

signals:
    void facesChanged();

private:
    QList<QPointF> m_faces;
};

} // namespace vellomar
