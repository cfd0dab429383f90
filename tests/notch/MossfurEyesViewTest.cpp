// test-main: gui
#include "notch/MossfurEyesView.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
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

    // Runs virtual time until a peek starts (the first one comes within 71 s of settling).
    bool runUntilPeek(MossfurEyesView& view)
    {
        for (int step = 0; step < 7100 && !view.peek(); ++step) {
            clock.advance(0.01);
            QCoreApplication::processEvents();
        }
        return view.peek().has_value();
    }

    QImage picture(MossfurEyesView& view, double date)
    {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view.draw(painter, view.size(), date, EyeMood::forState(view.state()), {});
        return image;
    }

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
    ASSERT_TRUE(runUntilPeek(*view)) << "no peek within 71 s";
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

// The dates of the frames a view draws, as its paint events arrive.
class FrameDates : public QObject {
public:
    explicit FrameDates(const test::ManualClock& clock) : m_clock(clock) {}
    QList<double> dates;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            dates.append(EyeMotion::secondsSinceReferenceDate(m_clock.now()));
        return false;
    }

private:
    const test::ManualClock& m_clock;
};

TEST_F(MossfurEyesViewTest, aPeekDrawsOnlyWhileTheLidsMove)
{
    auto view = makeView(ArmingState::disarmed());
    run(1.3);
    ASSERT_TRUE(runUntilPeek(*view)) << "no peek within 71 s";
    const SleepyPeek peek = *view->peek();
    FrameDates frames(clock);
    view->installEventFilter(&frames);
    run(peek.start + SleepyPeek::closingAt - 0.005 - now());
    ASSERT_FALSE(frames.dates.isEmpty());
    // The frame left on screen through the hold is the picture at the hold's end.
    const double lastBeforeClosing = frames.dates.last();
    EXPECT_EQ(picture(*view, lastBeforeClosing), picture(*view, peek.start + SleepyPeek::closingAt - 1e-6));
    EXPECT_NE(picture(*view, lastBeforeClosing), picture(*view, peek.start - 1)); // the peek shows
    run(SleepyPeek::length - SleepyPeek::closingAt + 0.2);
    ASSERT_FALSE(view->peek());

    QList<double> opening, held, closing;
    // Frames come on 10 ms steps of virtual time. Their dates are seconds since 2001 in doubles,
    // so an elapsed time is off by up to a ten-millionth of a second: a frame due at a boundary,
    // the peek's end included, may land just before it, and the boundaries give way by far less
    // than a step.
    constexpr double rounding = 1e-4;
    for (double date : frames.dates) {
        const double elapsed = date - peek.start;
        (elapsed < SleepyPeek::openedAt - rounding    ? opening
         : elapsed < SleepyPeek::closingAt - rounding ? held
                                                      : closing)
            .append(elapsed);
    }
    // Up to 30 frames a second while the lids open and close; a single frame as they arrive at
    // the hold, which stays on screen until they close, and none once they are closed.
    EXPECT_GE(opening.size(), 8);
    EXPECT_LE(opening.size(), 11);
    ASSERT_EQ(held.size(), 1) << "frames drawn while the lids hold still";
    EXPECT_LT(held.first(), SleepyPeek::openedAt + 0.02);
    EXPECT_GE(closing.size(), 16);
    EXPECT_LE(closing.size(), 19);
    EXPECT_LT(closing.first(), SleepyPeek::closingAt + 0.02);
    EXPECT_GE(closing.last(), SleepyPeek::length - rounding);
    EXPECT_LT(closing.last(), SleepyPeek::length + 0.02);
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
