/*
 * Checks how GazeDirector picks where the eyes look. With no faces it eases toward an idle point;
 * it jumps with a short saccade to the nearest face, follows a face that moves beyond a threshold,
 * and switches faces after a dwell time. Each update takes the faces, the time and the idle point,
 * and the tests read back the target, fixation, move duration and dwell deadline it sets. A seeded
 * QRandomGenerator makes the random dwell and tie choices repeatable.
 */
#include "notch/GazeDirector.h"

#include <gtest/gtest.h>

#include <set>

using namespace vellomar;

namespace {

// One frame at 30 frames a second is the step between updates.
constexpr double frame = 1.0 / 30;
constexpr double now = 800000000;

void expectPoint(QPointF got, QPointF expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(got.x(), expected.x(), tolerance);
    EXPECT_NEAR(got.y(), expected.y(), tolerance);
}

// A director whose gaze rests at `target` with `fixation` held until `dwellUntil`.
GazeDirector fixedOn(QRandomGenerator& random, QPointF fixation, double dwellUntil)
{
    // Target and fixation are the same point, so the eyes already rest there with no movement
    // under way.
    GazeDirector director(&random);
    director.target = fixation;
    director.fixation = fixation;
    director.dwellUntil = dwellUntil;
    return director;
}

} // namespace

TEST(GazeDirectorTest, startsAtTheCentreWithNoMovement)
{
    GazeDirector director;
    expectPoint(director.position(now), QPointF(0, 0));
    director.target = QPointF(0.4, -0.2);
    // With no movement under way, the position is the target itself.
    expectPoint(director.position(now), QPointF(0.4, -0.2));
}

TEST(GazeDirectorTest, withoutFacesEasesTowardsTheIdlePointEachFrame)
{
    GazeDirector director;
    director.target = QPointF(1, 0);
    // Each frame keeps about 0.611 of the remaining distance: 1, 0.611, 0.373, 0.228. The first
    // update returns the point the eyes start from.
    const double expected[] = {1.0, 0.611, 0.373, 0.228};
    for (int i = 0; i < 4; ++i) {
        const QPointF gaze = director.update({}, now + i * frame, QPointF(0, 0));
        EXPECT_NEAR(gaze.x(), expected[i], 0.002) << i; // about 39% of the rest per frame
        EXPECT_EQ(director.moveDuration, 0.22);
    }
    EXPECT_FALSE(director.fixation);
}

TEST(GazeDirectorTest, jumpsToTheFirstFaceSeenWithASaccade)
{
    QRandomGenerator random(1);
    GazeDirector director(&random);
    director.update({}, now, QPointF(0.8, 0.3)); // drifting somewhere
    const QPointF face(-0.5, 0.2);
    director.update({face}, now + frame, QPointF(0.8, 0.3));
    ASSERT_TRUE(director.fixation);
    EXPECT_EQ(*director.fixation, face);
    EXPECT_EQ(director.target, face);
    // A jump to a new face takes 0.12 s, against 0.22 s for an ease.
    EXPECT_EQ(director.moveDuration, 0.12);
    // The dwell after a jump is drawn from the generator, between 1.2 s and 3.5 s.
    EXPECT_GE(director.dwellUntil, now + frame + 1.2);
    EXPECT_LE(director.dwellUntil, now + frame + 3.5);
    expectPoint(director.position(now + frame + 0.12), face);

    // Losing every face forgets the fixation.
    director.update({}, now + 1, QPointF(0, 0));
    EXPECT_FALSE(director.fixation);
}

TEST(GazeDirectorTest, tracksTheNearestFaceAndTheFirstOnATie)
{
    QRandomGenerator random(2);
    GazeDirector director = fixedOn(random, QPointF(0, 0), now + 10);
    director.update({QPointF(0.5, 0), QPointF(-0.5, 0)}, now, QPointF());
    // Both faces are 0.5 from the target, so the first in the list wins.
    EXPECT_EQ(*director.fixation, QPointF(0.5, 0));

    director.update({QPointF(-0.9, 0), QPointF(0.45, 0.1)}, now + frame, QPointF());
    // The target is now at (0.5, 0): (0.45, 0.1) is about 0.11 away, while (-0.9, 0) is 1.4 away.
    EXPECT_EQ(*director.fixation, QPointF(0.45, 0.1));
}

TEST(GazeDirectorTest, followsAMovingFaceOnlyBeyondAThreshold)
{
    QRandomGenerator random(3);
    GazeDirector director = fixedOn(random, QPointF(0, 0), now + 10);
    director.update({QPointF(0.02, 0)}, now, QPointF());
    EXPECT_EQ(director.moveDuration, 0); // 0.02 from the target: the movement is left alone
    EXPECT_EQ(*director.fixation, QPointF(0.02, 0));
    director.update({QPointF(0.04, 0)}, now + frame, QPointF());
    // A face 0.04 away passes the threshold, so the target follows with a 0.22 s ease and not a
    // saccade.
    EXPECT_EQ(director.target, QPointF(0.04, 0));
    EXPECT_EQ(director.moveDuration, 0.22);
    // A single face: the dwell plays no part.
    director.dwellUntil = now - 5;
    director.update({QPointF(0.05, 0)}, now + 2 * frame, QPointF());
    // A face 0.05 away is only 0.01 from the target, below the threshold, so the target stays put.
    EXPECT_EQ(director.target, QPointF(0.04, 0));
}

TEST(GazeDirectorTest, afterTheDwellJumpsToAnotherFace)
{
    QRandomGenerator random(4);
    for (int i = 0; i < 20; ++i) {
        GazeDirector director = fixedOn(random, QPointF(0.5, 0), now);
        // With the dwell already over, the gaze leaves the face 0.01 from its fixation for the
        // other face and starts a fresh dwell.
        director.update({QPointF(0.5, 0.01), QPointF(-0.5, 0)}, now, QPointF());
        EXPECT_EQ(*director.fixation, QPointF(-0.5, 0));
        EXPECT_EQ(director.moveDuration, 0.12);
        EXPECT_GE(director.dwellUntil, now + 1.2);
        EXPECT_LE(director.dwellUntil, now + 3.5);
    }
}

TEST(GazeDirectorTest, facesTooCloseToTellApartAreChosenAtRandom)
{
    QRandomGenerator random(5);
    std::set<double> chosen;
    for (int i = 0; i < 40; ++i) {
        GazeDirector director = fixedOn(random, QPointF(0.3, 0), now);
        // The two faces are 0.02 apart; over 40 tries both get chosen, so neither wins by list
        // order.
        director.update({QPointF(0.3, 0), QPointF(0.32, 0)}, now, QPointF());
        chosen.insert(director.fixation->x());
    }
    EXPECT_EQ(chosen, (std::set<double>{0.3, 0.32}));
}
