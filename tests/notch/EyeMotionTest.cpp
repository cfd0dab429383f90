/*
 * Checks the time-driven motion functions of the eyes: the conversion of a date to seconds since
 * the reference moment, a deterministic hash, the blink and glance curves built on it, lid
 * transitions and the sleepy peek curve. Each curve is a pure function of a time in seconds and,
 * where given, a period. The tests therefore trace exact times and values with no clock or
 * drawing.
 */
#include "notch/EyeMotion.h"
#include "notch/LidTransition.h"
#include "notch/SleepyPeek.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>

using namespace vellomar;

TEST(EyeMotionTest, countsSecondsFromTheFirstOf2001)
{
    EXPECT_EQ(EyeMotion::secondsSinceReferenceDate(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0);
    // One day plus one and a half seconds gives 86401.5, so milliseconds are kept as a fraction.
    EXPECT_EQ(
        EyeMotion::secondsSinceReferenceDate(QDateTime(QDate(2001, 1, 2), QTime(0, 0, 1, 500), Qt::UTC)),
        86401.5);
}

TEST(EyeMotionTest, hashGivesTheSameValueForTheSameInput)
{
    const struct {
        double v;
        double h;
    } cases[] = {{0, 0.1829163520505972},
                 {1, 0.740084824198675},
                 {3.1, 0.554472411669849},
                 {-2.5, 0.65967633202672},
                 {123456789, 0.9896665820560884}};
    // The 1e-9 tolerance pins exact values, and every blink and glance time below is computed from
    // this hash.
    for (const auto& c : cases)
        EXPECT_NEAR(EyeMotion::hash(c.v), c.h, 1e-9) << c.v;
}

TEST(EyeMotionTest, blinksOnceAPeriodAtAPseudoRandomPoint)
{
    constexpr double period = 4.5;
    // (period number, time the blink begins): c * 4.5 + h(c + 3.1) * 4.34.
    const struct {
        double c;
        double start;
    } periods[] = {{182332800, 820497602.7624346},
                   {182332801, 820497605.4613897},
                   {182332803, 820497617.7869537},
                   {182332804, 820497618.3284227}};
    for (const auto& p : periods) {
        EXPECT_NEAR(p.start, p.c * period + EyeMotion::hash(p.c + 3.1) * 4.34, 1e-6);
        // The factor stays 1 until the start, falls to 0 at 0.08 s and is back to 1 by 0.16 s, so
        // 0.04 s and 0.12 s both give 0.5. The 4.34 s latest start plus this 0.16 s blink comes to
        // the 4.5 s period.
        EXPECT_EQ(EyeMotion::blinkFactor(p.start - 0.01, period), 1) << p.c;
        EXPECT_NEAR(EyeMotion::blinkFactor(p.start + 0.04, period), 0.5, 1e-4) << p.c;
        EXPECT_NEAR(EyeMotion::blinkFactor(p.start + 0.08, period), 0, 1e-4) << p.c;
        EXPECT_NEAR(EyeMotion::blinkFactor(p.start + 0.12, period), 0.5, 1e-4) << p.c;
        EXPECT_EQ(EyeMotion::blinkFactor(p.start + 0.161, period), 1) << p.c;
    }
}

TEST(EyeMotionTest, glancesInSomePeriodsAndEasesBackInOthers)
{
    constexpr double period = 3.2;
    // A glance target is x = 2h(c + 17.3) - 1 and y = (2h(c + 41.7) - 1) * 0.4, which keeps y
    // within a band 0.4 times the width of x.
    const QPointF glance511(2 * EyeMotion::hash(256405511 + 17.3) - 1,
                            (2 * EyeMotion::hash(256405511 + 41.7) - 1) * 0.4);
    EXPECT_NEAR(glance511.x(), -0.3978444232343463, 1e-9);
    EXPECT_NEAR(glance511.y(), 0.2619503872614587, 1e-9);

    auto expectAt = [&](double t, QPointF expected) {
        const QPointF got = EyeMotion::dartOffset(t, period);
        EXPECT_NEAR(got.x(), expected.x(), 1e-4) << std::fixed << t;
        EXPECT_NEAR(got.y(), expected.y(), 1e-4) << std::fixed << t;
    };
    // Period 256405511 glances; 256405512 has h below 0.4 and eases back to the centre in 0.15 s.
    expectAt(256405511 * period + 1.0, glance511);
    // Halfway through the 0.15 s return, the offset is half the glance it left.
    expectAt(256405512 * period + 0.075, glance511 * 0.5);
    expectAt(256405512 * period + 0.15, QPointF(0, 0));
    expectAt(256405512 * period + 3.0, QPointF(0, 0));
    // 256405513 glances again; its target is within the vertical band.
    expectAt(256405513 * period + 2.0, QPointF(0.43923988306778483, -0.29976313981460406));
    // About 270 samples 0.37 s apart check the bounds across many periods.
    for (double t = 820000000; t < 820000100; t += 0.37) {
        const QPointF p = EyeMotion::dartOffset(t, period);
        EXPECT_LE(std::abs(p.x()), 1);
        EXPECT_LE(std::abs(p.y()), 0.4);
    }
}

TEST(EyeMotionTest, lidsEaseFromWhereTheyAre)
{
    // The fields in order are: starting openness, target, start time and duration. Before the
    // start the lids stay at the starting openness.
    const LidTransition closing{0.45, 0, 100, 1.2};
    EXPECT_EQ(closing.openness(99), 0.45);
    // Halfway through the 1.2 s move from 0.45 to 0, the openness is 0.45 * 0.5 = 0.225.
    EXPECT_NEAR(closing.openness(100.6), 0.225, 1e-12);
    EXPECT_EQ(closing.openness(101.2), 0);
    EXPECT_EQ(closing.openness(500), 0);
    // A zero duration gives the target at any time, even 50 s before the start.
    EXPECT_EQ((LidTransition{0.3, 0.8, 100, 0}).openness(50), 0.8);

    // disarming -> incident: 0.2 s opening from 0.45; 0.1 s in, the lids show 0.725.
    const LidTransition opening{0.45, 1.0, 100, 0.2};
    // 0.45 + (1.0 - 0.45) * 0.5 = 0.725 at the midpoint of the opening.
    EXPECT_NEAR(opening.openness(100.1), 0.725, 1e-12);
}

TEST(EyeMotionTest, aPeekOpensHoldsAndCloses)
{
    const struct {
        double elapsed;
        double opening;
    } cases[] = {{0, 0},      {0.16, 0.3}, {0.32, 0.6}, {0.5, 0.6}, {1.04, 0.6},
                 {1.32, 0.3}, {1.6, 0},    {2.0, 0},    {-0.5, 0}};
    // The peek opens to 0.6 over 0.32 s (0.3 at 0.16 s) and holds until 1.04 s. It is closed by
    // 1.6 s and reads 0 after that and for a negative elapsed time.
    for (const auto& c : cases)
        EXPECT_NEAR(SleepyPeek::opening(c.elapsed), c.opening, 1e-9) << c.elapsed;
}
