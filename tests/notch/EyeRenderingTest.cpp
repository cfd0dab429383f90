// test-main: gui
#include "notch/EyeRenderer.h"
#include "notch/MossfurEyesView.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace vellomar;

namespace {

// A moment with no blink in the next half second, for the armed and grace periods alike.
constexpr double calmMoment = 820497600.25;

// These are the three colours counted in the pictures: the iris, the alarm colour and the
// lantern's glint.
const QColor iris(0xE2, 0xB5, 0x40);
const QColor alarmColor(0xDA, 0x52, 0x5D);
const QColor glint(0xFE, 0xF9, 0xEA);

// True when each channel is within the tolerance of the colour and the pixel is nearly opaque, so
// faint antialiased edges are not counted.
bool near(QRgb pixel, const QColor& color, int tolerance = 12)
{
    return std::abs(qRed(pixel) - color.red()) <= tolerance &&
           std::abs(qGreen(pixel) - color.green()) <= tolerance &&
           std::abs(qBlue(pixel) - color.blue()) <= tolerance && qAlpha(pixel) > 240;
}

// Holds how many pixels matched and their mean position.
struct Pixels {
    int count = 0;
    QPointF centroid;
};

// Scans every pixel of the image; when nothing matches, the centroid is left at (0, 0).
Pixels pixelsNear(const QImage& image, const QColor& color, int tolerance = 12)
{
    Pixels found;
    QPointF sum;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixel(x, y), color, tolerance)) {
                ++found.count;
                sum += QPointF(x, y);
            }
        }
    }
    if (found.count > 0)
        found.centroid = sum / found.count;
    return found;
}

// Counts only inside `area`. The copy shifts coordinates to the area's corner, which cancels out
// when two centroids from the same area are subtracted.
Pixels blackPixelsWithin(const QImage& image, const QRect& area)
{
    return pixelsNear(image.copy(area), Qt::black, 8);
}

// The folder is resolved against the current directory and created if missing, on every call.
QString artifactsFolder()
{
    const QString folder = QDir::current().filePath(QStringLiteral("artifacts/notch"));
    QDir().mkpath(folder);
    return folder;
}

struct StateCase {
    const char* name;
    ArmingState state;
};

// showsEachStateAtEachScale picks these by index: 0 disarmed, 1 arming, 2 armed, 3 grace, 4
// incident, 5 disarming.
const StateCase states[] = {
    {"disarmed", ArmingState::disarmed()},
    {"arming", ArmingState::arming()},
    {"armed", ArmingState::armed()},
    {"grace", ArmingState::grace(TriggerKind::input)},
    {"incident", ArmingState::incident(TriggerKind::input)},
    {"disarming", ArmingState::disarming(ArmingState::armed())},
};

class EyeRenderingTest : public ::testing::TestWithParam<EyeStyle> {
protected:
    // The notch of a screen whose top bar is 32 points high, drawn at `scale`; during an
    // incident two faces are seen, followed for a quarter of a second.
    QImage render(const StateCase& c, int scale)
    {
        const NotchLayout layout = NotchLayout::make(std::nullopt, QRectF(0, 0, 1440, 900), 32);
        // The view gets the false flag that the view tests pass when they want peeks and glances
        // to run.
        MossfurEyesView view(clock, c.state, layout, GetParam(), false);
        const QSizeF size = layout.windowFrame.size();
        // The image holds size * scale pixels; with the device pixel ratio set, the view still
        // paints in points.
        QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        const QList<QPointF> faces{QPointF(0.8, 0.5), QPointF(0.7, 0.45)};
        const bool incident = c.state.is() == ArmingState::Case::incident;
        // Draws every frame of the quarter second onto the same image, clearing it first, so the
        // gaze gets frames to move toward the faces. Only the last frame is saved and returned.
        for (double t = calmMoment; t <= calmMoment + 0.25; t += MossfurEyesView::frameInterval) {
            image.fill(Qt::transparent);
            QPainter painter(&image);
            view.draw(painter, size, t, EyeMood::forState(c.state), incident ? faces : QList<QPointF>());
        }
        image.save(artifactsFolder() +
                   QStringLiteral("/eyes-%1-%2@%3x.png").arg(rawValue(GetParam()), c.name).arg(scale));
        return image;
    }

    // The six states one under the other, on grey, for a person to look at.
    void saveSheet(const QList<QImage>& frames)
    {
        // Every frame is taken to have the size of the first, so the list must not be empty.
        const QSize frameSize = frames.first().size();
        // Leaves 8 pixels of grey around and between the frames: six frames of height h give 6 *
        // (h + 8) + 8 rows.
        QImage sheet(frameSize.width() + 16, (frameSize.height() + 8) * int(frames.size()) + 8,
                     QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(0x80, 0x80, 0x80));
        QPainter painter(&sheet);
        for (int i = 0; i < frames.size(); ++i) {
            QImage frame = frames[i];
            // Setting the ratio to 1 places each frame at its pixel size instead of scaling it
            // back to points.
            frame.setDevicePixelRatio(1);
            painter.drawImage(8, 8 + i * (frameSize.height() + 8), frame);
        }
        painter.end();
        sheet.save(artifactsFolder() + QStringLiteral("/eyes-%1-sheet.png").arg(rawValue(GetParam())));
    }

    test::ManualClock clock;
};

} // namespace

TEST_P(EyeRenderingTest, showsEachStateAtEachScale)
{
    // Pixel-count thresholds scale with scale * scale, since the painted area in pixels grows with
    // the square.
    for (int scale : {1, 2}) {
        const QImage disarmed = render(states[0], scale);
        const QImage armed = render(states[2], scale);
        const QImage incident = render(states[4], scale);
        const QImage disarming = render(states[5], scale);
        const QImage arming = render(states[1], scale);
        const QImage grace = render(states[3], scale);
        // Only the 2x frames go on the sheet, in the order of the states table.
        if (scale == 2)
            saveSheet({disarmed, arming, armed, grace, incident, disarming});

        // Closed lids show no iris.
        EXPECT_EQ(pixelsNear(disarmed, iris).count, 0) << scale;
        const int open = pixelsNear(armed, iris).count;
        EXPECT_GT(open, 20 * scale * scale) << scale;
        EXPECT_EQ(pixelsNear(armed, alarmColor).count, 0) << scale;
        // The incident is drawn in the alarm colour only.
        EXPECT_GT(pixelsNear(incident, alarmColor).count, 20 * scale * scale) << scale;
        EXPECT_EQ(pixelsNear(incident, iris).count, 0) << scale;
        // Half closed shows less iris than open (the lantern's glow fades instead).
        EXPECT_LT(pixelsNear(disarming, iris).count, open) << scale;
        // The backdrop is black and hangs from the top edge; the top corners flare.
        EXPECT_EQ(disarmed.pixel(disarmed.width() / 2, 2 * scale), qRgb(0, 0, 0));
        // A bottom-row pixel three points in from the left edge must have zero alpha.
        EXPECT_EQ(qAlpha(disarmed.pixel(scale * 3, disarmed.height() - 1)), 0);
    }
}

// Each instance is named after the style's raw value, such as classic or lantern.
INSTANTIATE_TEST_SUITE_P(AllStyles, EyeRenderingTest,
                         ::testing::Values(EyeStyle::classic, EyeStyle::almond, EyeStyle::button,
                                           EyeStyle::lantern),
                         [](const auto& info) { return rawValue(info.param).toStdString(); });

// How far a gaze of (1, 0) moves each style's moving part, in units of the eye size.
struct GazeCase {
    EyeStyle style;
    double shift;
};

class EyeGazeTest : public ::testing::TestWithParam<GazeCase> {};

TEST_P(EyeGazeTest, aGazeToTheRightMovesTheMovingPartByTheStylesReach)
{
    const auto [style, shift] = GetParam();
    // The eye size is r; the expected move of the moving part is shift * r pixels.
    constexpr double r = 200;
    const EyeMood mood = EyeMood::forState(ArmingState::armed());
    auto drawLooking = [&](QPointF gaze) {
        QImage image(600, 400, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The eye is centred in the 600 by 400 image, so a part moved by the gaze stays inside it.
        EyeRenderer::drawEye(style, painter, mood, QPointF(300, 200), r, 1.0, gaze);
        return image;
    };
    auto movingPart = [&](const QImage& image) {
        switch (style) {
        case EyeStyle::classic:
        case EyeStyle::almond:
            // Classic and almond are measured by their black pixels in the middle 400 columns,
            // button by its iris colour and lantern by its glint.
            return blackPixelsWithin(image, QRect(100, 0, 400, 400));
        case EyeStyle::button:
            return pixelsNear(image, iris);
        case EyeStyle::lantern:
            return pixelsNear(image, glint);
        }
        // Unreachable for the four styles; it gives the lambda a return on every path.
        return Pixels{};
    };
    const Pixels ahead = movingPart(drawLooking(QPointF(0, 0)));
    const Pixels right = movingPart(drawLooking(QPointF(1, 0)));
    // At least 50 matching pixels are needed before the straight-ahead centroid is used as the
    // reference.
    ASSERT_GT(ahead.count, 50);
    // For classic, 0.18 * 200 = 36 pixels to the right, within 2 pixels.
    EXPECT_NEAR(right.centroid.x() - ahead.centroid.x(), shift * r, 2.0);
    // A purely horizontal gaze keeps the part at the same height within a pixel.
    EXPECT_NEAR(right.centroid.y(), ahead.centroid.y(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(AllStyles, EyeGazeTest,
                         ::testing::Values(GazeCase{EyeStyle::classic, 0.18},
                                           GazeCase{EyeStyle::almond, 0.22}, GazeCase{EyeStyle::button, 0.16},
                                           GazeCase{EyeStyle::lantern, 0.12}),
                         [](const auto& info) { return rawValue(info.param.style).toStdString(); });

TEST(EyePairTest, aLayoutWithoutEyeAreasPutsSizeZeroEyesAtTheShoulders)
{
    test::ManualClock clock;
    NotchLayout layout = NotchLayout::make(std::nullopt, QRectF(0, 0, 1440, 900), 24);
    // A cutout as wide as the window leaves no width for an eye area on either side.
    layout.cutoutWidth = layout.windowFrame.width(); // nothing left for the eyes
    MossfurEyesView view(clock, ArmingState::armed(), layout, EyeStyle::classic, false);
    const auto centers = view.eyeCenters(QSizeF(147, 24));
    // The 24 high synthetic window is 147 wide with 5 point shoulders. The eyes therefore sit at x
    // = 5 and 147 - 5 = 142, halfway down at y = 12.
    EXPECT_EQ(centers.left, QPointF(5, 12));
    EXPECT_EQ(centers.right, QPointF(142, 12));
    EXPECT_EQ(centers.size, 0);
}
