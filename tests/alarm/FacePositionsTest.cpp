#include "alarm/FacePositions.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// A rectangle of size 0.2 x 0.2 centred at (x, y).
QRectF centredAt(double x, double y)
{
    return QRectF(x - 0.1, y - 0.1, 0.2, 0.2);
}

TEST(FacePositionsTest, updateTurnsFaceCentresIntoMirroredGazePoints)
{
    struct Case {
        QPointF centre;
        QPointF gaze;
    };
    const std::vector<Case> cases{
        {{0.5, 0.5}, {0, 0}},   // centred
        {{0, 0}, {1, 1}},       // bottom left of the camera image: right and down, saturated
        {{1, 1}, {-1, -1}},     // top right
        {{0.4, 0.5}, {0.3, 0}}, // a little left of centre
        {{0.8, 0.25}, {-0.9, 0.75}},
    };
    for (const auto& c : cases) {
        FacePositions positions;
        positions.update({centredAt(c.centre.x(), c.centre.y())});
        ASSERT_EQ(positions.faces().size(), 1);
        EXPECT_NEAR(positions.faces()[0].x(), c.gaze.x(), 1e-9) << c.centre.x() << "," << c.centre.y();
        EXPECT_NEAR(positions.faces()[0].y(), c.gaze.y(), 1e-9) << c.centre.x() << "," << c.centre.y();
    }
}

TEST(FacePositionsTest, notifiesOnlyWhenTheListChanges)
{
    FacePositions positions;
    QSignalSpy changed(&positions, &FacePositions::facesChanged);
    positions.update({});
    EXPECT_EQ(changed.count(), 0);

    positions.update({centredAt(0.5, 0.5), centredAt(0.2, 0.7)});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(positions.faces().size(), 2);
    positions.update({centredAt(0.5, 0.5), centredAt(0.2, 0.7)});
    EXPECT_EQ(changed.count(), 1);

    // A step far below Qt's fuzzy point comparison still counts.
    positions.setFaces({QPointF(0, 0), QPointF(positions.faces()[1].x() + 1e-13, positions.faces()[1].y())});
    EXPECT_EQ(changed.count(), 2);
    positions.setFaces({QPointF(0, 0)});
    EXPECT_EQ(changed.count(), 3);
    positions.setFaces({});
    EXPECT_EQ(changed.count(), 4);
    EXPECT_TRUE(positions.faces().isEmpty());
}

} // namespace
