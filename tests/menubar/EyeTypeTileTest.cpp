// test-main: gui
#include "menubar/EyeTypeGrid.h"
#include "notch/EyePairPreview.h"
#include "support/PanelRig.h"

#include <QAccessible>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// Fixture giving each test a fresh temporary folder with a settings store in it, so the eye style
// starts unset. The folder is declared before the store, and members are built in declaration
// order, so the folder exists when the store's path is taken from it. Swapping the two would call
// filePath on a folder not yet constructed.
class EyeTypeTileTest : public ::testing::Test {
protected:
    QString stored() const
    {
        // A missing value reads as "(unset)" rather than an empty string, so a failed comparison
        // shows plainly that nothing was written.
        return defaults.stringValue(QString::fromLatin1(eyeStyleKey)).value_or("(unset)");
    }
    // One flag per tile, in the grid's order, so a literal such as {false, false, true, false}
    // pins the highlight to the third tile.
    QList<bool> selection(const EyeTypeGrid& grid) const
    {
        QList<bool> selected;
        for (const EyeTypeTile* tile : grid.tiles())
            selected << tile->isSelected();
        return selected;
    }

    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST_F(EyeTypeTileTest, highlightsTheStoredStyleClassicWhenUnset)
{
    EyeTypeGrid grid(defaults);
    // ASSERT rather than EXPECT, because the checks below index tiles by position and assume
    // exactly four.
    ASSERT_EQ(grid.tiles().size(), 4);
    QList<EyeStyle> order;
    for (const EyeTypeTile* tile : grid.tiles())
        order << tile->style();
    EXPECT_EQ(order, allEyeStyles());
    // With nothing stored, the first style (classic) is the one highlighted.
    EXPECT_EQ(selection(grid), (QList<bool>{true, false, false, false}));

    // Another writer of the setting (or a value that is no style) moves the highlight too.
    defaults.setString(QString::fromLatin1(eyeStyleKey), QStringLiteral("button"));
    // The grid is not rebuilt here; it follows the setting as it changes, and "button" is the
    // third style.
    EXPECT_EQ(selection(grid), (QList<bool>{false, false, true, false}));
    defaults.setString(QString::fromLatin1(eyeStyleKey), QStringLiteral("Lantern"));
    // Matching is case-sensitive: "Lantern" is not the stored form "lantern", so it falls back to
    // the first tile, as an unset value does.
    EXPECT_EQ(selection(grid), (QList<bool>{true, false, false, false}));
}

TEST_F(EyeTypeTileTest, aClickAnywhereOnATileStoresItsStyle)
{
    EyeTypeGrid grid(defaults);
    // Sizing and showing the grid gives the tiles real geometry, which the click at a fixed point
    // inside the fourth tile needs.
    grid.resize(300, 120);
    grid.show();
    QTest::mouseClick(grid.tiles()[3], Qt::LeftButton, {}, QPoint(2, 2)); // on the inset margin
    EXPECT_EQ(stored(), "lantern");
    EXPECT_EQ(selection(grid), (QList<bool>{false, false, false, true}));

    // The selected tile again: select runs, nothing changes.
    int selects = 0;
    // A standalone tile built already selected, whose callback counts calls. The grid tile clicked
    // next has no link to this counter, so the single select comes from the click on this tile
    // alone.
    EyeTypeTile tile(EyeStyle::lantern, true, [&selects] { ++selects; });
    tile.show();
    QTest::mouseClick(&tile, Qt::LeftButton);
    // Clicking the grid's already-selected tile leaves both the stored value and the highlight as
    // they were.
    QTest::mouseClick(grid.tiles()[3], Qt::LeftButton);
    EXPECT_EQ(selects, 1);
    EXPECT_TRUE(tile.isSelected());
    EXPECT_EQ(stored(), "lantern");
    EXPECT_EQ(selection(grid), (QList<bool>{false, false, false, true}));
}

TEST_F(EyeTypeTileTest, tellsAssistiveTechnologyItsNameAndWhetherItIsChosen)
{
    EyeTypeGrid grid(defaults);
    grid.show();
    // The accessible name is the style's title followed by " eyes".
    EXPECT_EQ(EyeTypeTile::accessibleLabel(EyeStyle::button), "Button eyes");
    for (EyeTypeTile* tile : grid.tiles()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(tile);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), title(tile->style()) + " eyes");
        // With nothing stored, only the classic tile reports itself as checked.
        EXPECT_EQ(bool(accessible->state().checked), tile->style() == EyeStyle::classic);
    }
}

// Each tile's preview is an open (armed) pair in the tile's own style. The whole grid is then
// rendered and kept under artifacts/menubar in the working directory for inspection.
TEST_F(EyeTypeTileTest, drawsAStillOpenPairOnTheHighlightedFace)
{
    EyeTypeGrid grid(defaults);
    grid.resize(300, 130);
    for (const EyeTypeTile* tile : grid.tiles()) {
        const auto* preview = tile->findChild<EyePairPreview*>();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->state(), ArmingState::armed());
        EXPECT_EQ(preview->style(), tile->style());
    }
    // A new QImage holds uninitialised pixels, so it is cleared to transparent before the grid
    // paints over it.
    QImage image(grid.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    grid.render(&image);
    const QString artifacts = QDir::current().filePath(QStringLiteral("artifacts/menubar"));
    QDir().mkpath(artifacts);
    image.save(artifacts + QStringLiteral("/eye-type-grid.png"));

    // The selected tile's outline is in the watch colour, the others' is not.
    const QRect first = grid.tiles()[0]->geometry();
    const QRect second = grid.tiles()[1]->geometry();
    // The sample sits one pixel inside each tile's top edge, at its horizontal centre, where the
    // outline runs.
    EXPECT_EQ(QColor(image.pixel(first.center().x(), first.top() + 1)), QColor(0xE2, 0xB5, 0x40));
    EXPECT_NE(QColor(image.pixel(second.center().x(), second.top() + 1)), QColor(0xE2, 0xB5, 0x40));
}

// With no missing permissions, arming succeeds and the machine stays in arming; the grid must stay
// enabled there, and a click on the second tile stores almond.
TEST(EyeTypeGridInPanelTest, thePanelShowsTheGridAndTheTilesStayUsableWhileArming)
{
    test::PanelRig rig;
    rig.handler->preparationResult = {};
    auto view = rig.makeView();
    view->show();
    // Pending events are run so the view's state is current before it is searched.
    test::drainEvents();
    auto* grid = view->findChild<EyeTypeGrid*>();
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->isVisible());

    rig.machine.send(ArmingEvent::arm());
    test::drainEvents();
    ASSERT_EQ(rig.machine.state(), ArmingState::arming());
    EXPECT_TRUE(grid->tiles()[1]->isEnabled());
    grid->tiles()[1]->click();
    EXPECT_EQ(storedEyeStyle(rig.defaults), EyeStyle::almond);
}
