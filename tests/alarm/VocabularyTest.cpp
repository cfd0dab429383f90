/*
 * Checks the stored texts and shown words for trigger kinds and permissions. Each enum value must
 * round-trip through its raw text, and parsing must accept only the exact, case-sensitive text.
 * Titles and details must match fixed wording, and settings links must carry the expected fragment
 * on a given help page. No shown title or detail may contain a word that test::foreignWord flags.
 */
#include "alarm/Permission.h"
#include "alarm/TriggerKind.h"
#include "support/ShownWords.h"

#include <gtest/gtest.h>

using namespace vellomar;

namespace {

TEST(TriggerKindTest, rawValuesRoundTripAndOnlyExactTextsParse)
{
    // Round-trip means that triggerKindFromRawValue applied to rawValue(kind) gives back the same
    // kind, for each of the three kinds listed.
    for (TriggerKind kind : {TriggerKind::wake, TriggerKind::input, TriggerKind::power})
        EXPECT_EQ(triggerKindFromRawValue(rawValue(kind)), kind);
    // Parsing is case-sensitive: "Input" differs from the stored "input" only in case and must
    // yield an empty optional.
    EXPECT_FALSE(triggerKindFromRawValue("Input"));
    EXPECT_FALSE(triggerKindFromRawValue(""));
}

TEST(TriggerKindTest, titlesOfStoredTexts)
{
    // Titles are computed from the raw text rather than the enum, so unknown texts get one too.
    // "lid" becomes "Lid" and "USB stick" becomes "Usb Stick", with each word capitalised and the
    // rest lowered; the empty text gives an empty title.
    const std::pair<QString, QString> cases[] = {
        {"input", "Keyboard or touchpad"}, {"wake", "Wake / lid opened"},
        {"power", "Power unplugged"},      {"lid", "Lid"},
        {"USB stick", "Usb Stick"},        {"", ""},
    };
    // The raw text is streamed into the failure message so a failing case names itself.
    for (const auto& [raw, title] : cases)
        EXPECT_EQ(triggerKindTitle(raw), title) << raw.toStdString();
}

TEST(PermissionTest, rawValuesTitlesAndShownOrder)
{
    EXPECT_EQ(permissionFromRawValue("touchID"), Permission::touchID);
    EXPECT_FALSE(permissionFromRawValue("TouchID"));
    const auto& shown = shownPermissions();
    // Exactly six permissions are shown, camera first and location last; the loop then checks that
    // every shown one round-trips and has a non-empty title and detail.
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown.front(), Permission::camera);
    EXPECT_EQ(shown.back(), Permission::location);
    for (Permission p : shown) {
        EXPECT_EQ(permissionFromRawValue(rawValue(p)), p);
        EXPECT_FALSE(permissionTitle(p).isEmpty());
        EXPECT_FALSE(permissionDetail(p).isEmpty());
    }
    EXPECT_EQ(permissionTitle(Permission::touchID), "Fingerprint or password");
    EXPECT_EQ(permissionTitle(Permission::iCloud), "Your cloud");
    EXPECT_EQ(permissionDetail(Permission::location), "Rough location on incidents (optional)");
    const QUrl page = QUrl::fromLocalFile(QStringLiteral("/help/permissions.html"));
    EXPECT_EQ(permissionSettingsURL(Permission::camera, page).toString(),
              "file:///help/permissions.html#Privacy_Camera");
    // Input monitoring maps to the "Privacy_ListenEvent" fragment, not to one built from its enum
    // name.
    EXPECT_EQ(permissionSettingsURL(Permission::inputMonitoring, page).fragment(), "Privacy_ListenEvent");
    EXPECT_EQ(permissionSettingsURL(Permission::accessibility, page).fragment(), "Privacy_Accessibility");
    EXPECT_EQ(permissionSettingsURL(Permission::location, page).fragment(), "Privacy_LocationServices");
}

TEST(ShownWordsTest, titlesBeginWithACapitalAndNameOnlyWhatThisDesktopHas)
{
    for (Permission p : shownPermissions()) {
        const QString title = permissionTitle(p);
        // title.front() needs a non-empty title, which the previous test checks for every shown
        // permission.
        EXPECT_TRUE(title.front().isUpper()) << title.toStdString();
        // test::foreignWord returns an empty string when the text has nothing it flags; otherwise
        // it returns the word it found, which the failure message then shows.
        for (const QString& text : {title, permissionDetail(p)})
            EXPECT_EQ(test::foreignWord(text), QString()) << text.toStdString();
    }
    EXPECT_EQ(permissionDetail(Permission::inputMonitoring), "Notice keyboard and touchpad use");
    for (TriggerKind kind : {TriggerKind::wake, TriggerKind::input, TriggerKind::power})
        EXPECT_EQ(test::foreignWord(triggerKindTitle(rawValue(kind))), QString())
            << rawValue(kind).toStdString();
}

} // namespace
