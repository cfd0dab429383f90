// test-main: gui
#include "notch/MossfurEyesView.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

class MossfurEyesViewTest : public ::testing::Test {
protected:
    std::unique_ptr<MossfurEyesView> makeView(const ArmingState& state, bool reduceMotion = false)
    {
        auto view = std::make_unique<MossfurEyesView>(clock, state, layout, EyeStyle::classic, reduceMotion);
        view->resize(layout.windowFrame.size().toSize());
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    // Runs virtual time in frame-sized steps, drawing whatever was asked for on the way.
    void run(double seconds)
    {
        for (double done = 0; done < seconds - 1e-9; done += 0.01) {
            clock.advance(0.01);
            QCoreApplication::processEvents();
        }
    }

    double now() const { return EyeMotion::secondsSinceReferenceDate(clock.now()); }

    test::ManualClock clock;
    NotchLayout layout = NotchLayout::make(std::nullopt, QRectF(0, 0, 1440, 900), 32);
};

} // namespace

TEST_F(MossfurEyesViewTest, startsAtRestInTheStatesOpenness)
{
    auto view = makeView(ArmingState::disarming(ArmingState::armed()));
    EXPECT_EQ(view->lid(), (LidTransition{0.45, 0.45, EyeMotion::distantPast, 0}));
}

TEST_F(MossfurEyesViewTest, drawsWhileTheLidsMoveThenStops)
{
    auto view = makeView(ArmingState::armed());
    view->setState(ArmingState::disarmed());
    EXPECT_EQ(view->lid(), (LidTransition{1.0, 0.0, now(), 1.2}));
    EXPECT_TRUE(view->isAnimating());

    run(1.2);
    EXPECT_TRUE(view->isAnimating());
    run(0.11);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(clock.pendingTimers(), 1u); // the wait for the next peek, and no frame timer

    const quint64 settled = view->framesDrawn();
    EXPECT_GE(settled, 30u);
    EXPECT_LE(settled, 42u); // at most 30 frames a second over 1.3 s
    run(20);
    EXPECT_EQ(view->framesDrawn(), settled);
}

TEST_F(MossfurEyesViewTest, keepsDrawingWhileArmed)
{
    auto view = makeView(ArmingState::disarmed());
    view->setState(ArmingState::armed());
    const quint64 before = view->framesDrawn();
    run(10);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_GE(view->framesDrawn() - before, 290u);
    EXPECT_LE(view->framesDrawn() - before, 302u);
}

TEST_F(MossfurEyesViewTest, peeksNowAndThenWhileDisarmed)
{
    auto view = makeView(ArmingState::disarmed());
    run(1.3);
    ASSERT_FALSE(view->isAnimating());
    double peekSeen = -1;
    for (int step = 0; step < 7100 && peekSeen < 0; ++step) {
        clock.advance(0.01);
        if (view->peek())
            peekSeen = now();
    }
    ASSERT_GT(peekSeen, 0) << "no peek within 71 s";
    const SleepyPeek peek = *view->peek();
    EXPECT_TRUE(view->isAnimating());
    EXPECT_FALSE(peek.eyes.isEmpty());
    EXPECT_TRUE(peek.eyes == QSet<int>{0} || peek.eyes == QSet<int>{1} || peek.eyes == (QSet<int>{0, 1}));
    run(1.69);
    EXPECT_TRUE(view->peek());
    run(0.02);
    EXPECT_FALSE(view->peek());
    EXPECT_FALSE(view->isAnimating());
}

TEST_F(MossfurEyesViewTest, aStateChangeEndsAPeekUnderWay)
{
    auto view = makeView(ArmingState::disarmed());
    run(1.3);
    while (!view->peek())
        clock.advance(0.5);
    view->setState(ArmingState::arming());
    EXPECT_FALSE(view->peek());
    EXPECT_TRUE(view->isAnimating());
}

TEST_F(MossfurEyesViewTest, reduceMotionStopsPeeks)
{
    auto view = makeView(ArmingState::disarmed(), true);
    run(1.3);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(300);
    EXPECT_FALSE(view->peek());
}

TEST_F(MossfurEyesViewTest, aChangeInTheMiddleOfAMovementContinuesFromWhereTheLidsAre)
{
    auto view = makeView(ArmingState::disarming(ArmingState::incident(TriggerKind::input)));
    view->setState(ArmingState::incident(TriggerKind::input));
    EXPECT_EQ(view->lid(), (LidTransition{0.45, 1.0, now(), 0.2}));
    clock.advance(0.1);
    view->setState(ArmingState::disarmed());
    EXPECT_NEAR(view->lid().from, 0.725, 1e-6);
    EXPECT_EQ(view->lid().to, 0.0);
    EXPECT_EQ(view->lid().duration, 1.2);
}

TEST_F(MossfurEyesViewTest, followsFacesOnlyDuringAnIncident)
{
    auto view = makeView(ArmingState::armed(), true); // no glances: the idle point is the centre
    view->setFaces({QPointF(0.9, 0.2)});
    run(0.5);
    EXPECT_EQ(view->gazeDirector().target, QPointF(0, 0));

    view->setState(ArmingState::incident(TriggerKind::input));
    run(0.5);
    EXPECT_EQ(view->gazeDirector().target, QPointF(0.9, 0.2));
    view->setFaces({});
    run(0.5);
    EXPECT_EQ(view->gazeDirector().target, QPointF(0, 0));
}
