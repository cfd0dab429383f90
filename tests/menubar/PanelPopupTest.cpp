// test-main: gui
#include "menubar/PanelPopup.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

TEST(PanelPopupTest, placementUnderOrAboveTheIconOrNearThePointerInsideTheScreen)
{
    // Every placement below keeps the 320 × 600 popup inside the available rectangle.
    const QRect screen(0, 24, 1280, 776); // a 24-px panel at the top
    const QSize popup(320, 600);
    struct Case {
        const char* name;
        QRect icon;
        QRect available;
        QPoint pointer;
        QPoint expected;
    };
    // With icon (600, 2, 20, 20), QRect's centre x is 600 + 19/2 = 609, so the popup's x is 609 −
    // 160 = 449. Its y is 4 px below the icon's lower edge (2 + 20 + 4 = 26). The right case
    // clamps to 1280 − 320 = 960, the left case to 0. The bottom-panel case ends 4 px above the
    // icon (778 − 4 = 774). Without an icon, the pointer stands in for it: 700 − 160 = 540 and 30
    // + 4 = 34.
    const Case cases[] = {
        {"under an icon in a top panel", QRect(600, 2, 20, 20), screen, {}, QPoint(449, 26)},
        {"kept inside the right edge", QRect(1250, 2, 20, 20), screen, {}, QPoint(960, 26)},
        {"kept inside the left edge", QRect(4, 2, 20, 20), screen, {}, QPoint(0, 26)},
        {"above an icon in a bottom panel",
         QRect(600, 778, 20, 20),
         QRect(0, 0, 1280, 776),
         {},
         QPoint(449, 774 - 600)},
        {"near the pointer without tray geometry", QRect(), screen, QPoint(700, 30), QPoint(540, 34)},
        {"near the pointer low on the screen", QRect(), screen, QPoint(700, 780), QPoint(540, 776 - 600)},
        {"taller than the screen starts at its top",
         QRect(600, 2, 20, 20),
         QRect(0, 24, 1280, 400),
         {},
         QPoint(449, 24)},
        {"on a second screen", QRect(1900, 2, 20, 20), QRect(1280, 0, 1024, 768), {}, QPoint(1749, 26)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PanelPopup::placement(c.icon, c.available, popup, c.pointer), c.expected) << c.name;
}

TEST(PanelPopupTest, escapeCloses)
{
    // The popup is given a bare widget as content; the icon rectangle passed to open is only used
    // for placement.
    PanelPopup popup(new QWidget);
    popup.open(QRect(10, 0, 20, 20));
    ASSERT_TRUE(popup.isVisible());
    // The key goes straight to the popup, so Escape must be handled by the popup itself rather
    // than by its content.
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
}

} // namespace
