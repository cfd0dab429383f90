// test-main: gui
#include "alarm/ui/LockScreenView.h"
#include "support/LockScreenParts.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// Two screens side by side, set before main() creates the application.
const bool twoScreens = (test::useOffscreenScreens(R"({"screens": [
    {"name": "left", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96},
    {"name": "right", "x": 1440, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96}]})"),
                         true);

// Inherits LockScreenParts so the kiosk, presentation lock and code are members of each test, and
// captures log output from construction on.
class KioskWindowTest : public ::testing::Test, protected test::LockScreenParts {
protected:
    test::LogCapture logs;
};

TEST_F(KioskWindowTest, coversEveryScreenOnceAndUncoversOnce)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    kiosk.show();
    ASSERT_EQ(kiosk.windows().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Window i is expected to match the geometry of screen i, in the same order.
        EXPECT_EQ(kiosk.windows()[i]->geometry(), QGuiApplication::screens()[i]->geometry());
        EXPECT_TRUE(kiosk.windows()[i]->isVisible());
        EXPECT_TRUE(kiosk.windows()[i]->windowFlags() & Qt::X11BypassWindowManagerHint);
    }
    // A second show changes nothing: there are still two windows and a single log line.
    kiosk.show();
    EXPECT_EQ(kiosk.windows().size(), 2u);
    EXPECT_EQ(logs.messages("kiosk"), QStringList{"kiosk shown on 2 display(s)"});
    EXPECT_TRUE(presentation.isEngaged);

    kiosk.hide();
    // The same holds for a second hide: one hidden message, and the presentation lock is engaged
    // and released once each.
    kiosk.hide();
    EXPECT_TRUE(kiosk.windows().empty());
    EXPECT_EQ(logs.messages("kiosk"), (QStringList{"kiosk shown on 2 display(s)", "kiosk hidden"}));
    EXPECT_EQ(presentation.calls, (QStringList{"engage", "release"}));
}

// The dots are drawn at the centres the view reports; check the pixels there.
struct DotRendering {
    // Digits typed before rendering, or -1 when code entry is never opened.
    int entered;
    int dots;
};

class LockScreenRenderingTest : public KioskWindowTest, public ::testing::WithParamInterface<DotRendering> {};

TEST_P(LockScreenRenderingTest, showsOneDotPerDigitNeverFewerThanFour)
{
    const auto [entered, expectedDots] = GetParam();
    // One key code per digit, sent in this order; the cases use at most six of them.
    const quint16 digitKeys[] = {18, 19, 20, 21, 23, 22, 26, 28};
    ASSERT_TRUE(code.setCode(QStringLiteral("12345678")));
    if (entered >= 0) {
        // This key, sent first, opens code entry; without it (entered = -1) the view reports no
        // dots.
        code.handleKey(2, 0x1C0000);
        for (int i = 0; i < entered; ++i)
            code.handleKey(digitKeys[i], 0);
    }
    LockScreenView view(code);
    view.resize(1440, 900);
    QImage image(view.size(), QImage::Format_ARGB32);
    view.render(&image);
    // Kept beside the test binaries for a person to look at.
    const QString artifacts = QDir::current().filePath(QStringLiteral("test-artifacts"));
    QDir().mkpath(artifacts);
    // The file is named by state, for example lock-screen-off.png or lock-screen-3.png.
    image.save(artifacts +
               QStringLiteral("/lock-screen-%1.png").arg(entered < 0 ? "off" : QString::number(entered)));

    if (entered < 0) {
        EXPECT_TRUE(view.dotRects().isEmpty());
        return;
    }
    ASSERT_EQ(view.dotRects().size(), expectedDots);
    const QColor cream(254, 249, 234);
    // Entered dots are filled cream at their centre; the remaining ones are left clear.
    for (int i = 0; i < expectedDots; ++i) {
        const QColor centre = image.pixelColor(view.dotRects()[i].center().toPoint());
        if (i < entered)
            EXPECT_EQ(centre, cream) << "dot " << i;
        else
            EXPECT_LT(centre.lightness(), 80) << "dot " << i; // clear: the dark background shows
    }
}

// Zero and three digits still give four dots, while six digits give six, one per digit.
INSTANTIATE_TEST_SUITE_P(EntryStates, LockScreenRenderingTest,
                         ::testing::Values(DotRendering{-1, 0}, DotRendering{0, 4}, DotRendering{3, 4},
                                           DotRendering{6, 6}));

} // namespace
