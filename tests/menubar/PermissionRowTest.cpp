// test-main: gui
#include "menubar/PermissionRow.h"
#include "menubar/VellomarColors.h"

#include <QAbstractButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// The expected colours below are light-scheme values, so each palette colour is resolved through
// this helper.
QColor light(const PaletteColor& color)
{
    return color.resolve(ColorScheme::light);
}

TEST(PermissionRowTest, lookFollowsGrantedRequiredAndNote)
{
    const auto& colors = VellomarColors::shared();
    struct Case {
        const char* name;
        Permission permission;
        bool granted;
        std::optional<QString> note;
        bool attention;
        QColor icon;
        QColor background;
        std::optional<QColor> pill;
    };
    const QString note = QStringLiteral("No camera on this computer");
    // Only missing iCloud is treated as required here: it alone needs attention and is drawn in
    // alert colours. Missing location, and a missing permission that has a note, stay grey on the
    // normal surface. In every case that is not granted, a pill is drawn in the icon's colour.
    const Case cases[] = {
        {"granted", Permission::camera, true, std::nullopt, false, light(colors.ok), light(colors.bgSurface),
         std::nullopt},
        {"missing and required", Permission::iCloud, false, std::nullopt, true, light(colors.alert),
         light(colors.alertSubtle), light(colors.alert)},
        {"missing location", Permission::location, false, std::nullopt, false, light(colors.textSecondary),
         light(colors.bgSurface), light(colors.textSecondary)},
        {"missing with a note", Permission::camera, false, note, false, light(colors.textSecondary),
         light(colors.bgSurface), light(colors.textSecondary)},
    };
    for (const Case& c : cases) {
        // An empty grant action is enough here, since this test never presses the button.
        PermissionRow row(c.permission, {});
        row.setState(c.granted, c.note);
        // The row is 288 wide with its hinted height, so the sample at x 4 on the middle row hits
        // the row's background.
        row.resize(288, row.sizeHint().height());
        row.show();
        EXPECT_EQ(row.needsAttention(), c.attention) << c.name;
        const QImage image = row.grab().toImage();
        EXPECT_EQ(image.pixelColor(4, image.height() / 2), c.background) << c.name;
        // The icon's circle, left of its centred symbol.
        EXPECT_EQ(image.pixelColor(12 + 4, image.height() / 2 - 6), c.icon) << c.name;
        // The grant button exists exactly when a pill is expected, that is when the permission is
        // not granted; its colour is sampled at x 3 on its middle row.
        EXPECT_EQ(row.grantButton() != nullptr, c.pill.has_value()) << c.name;
        if (c.pill) {
            QAbstractButton* pill = row.grantButton();
            EXPECT_TRUE(pill->isVisible()) << c.name;
            EXPECT_EQ(pill->grab().toImage().pixelColor(3, pill->height() / 2), *c.pill) << c.name;
        }
        // A note replaces the permission's standard detail; without one, the row shows
        // permissionDetail for that permission.
        EXPECT_EQ(row.shownDetail(), c.note.value_or(permissionDetail(c.permission))) << c.name;
    }
}

TEST(PermissionRowTest, grantRunsOncePerPress)
{
    int grants = 0;
    // The callback counts presses through the captured counter.
    PermissionRow row(Permission::accessibility, [&] { ++grants; });
    // The row must be marked not granted, or grantButton has no button to click.
    row.setState(false, std::nullopt);
    row.show();
    QTest::mouseClick(row.grantButton(), Qt::LeftButton);
    EXPECT_EQ(grants, 1);
    // A second press runs the action again; the action is not consumed after the first press.
    QTest::mouseClick(row.grantButton(), Qt::LeftButton);
    EXPECT_EQ(grants, 2);
}

} // namespace
