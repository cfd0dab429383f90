/*
 * Checks MenuBarView's static text helpers as plain functions, with no widgets. It covers the
 * status title and detail for each arming state, the action button title, the missing-permission
 * sentence and the fingerprint note. Each test walks a table of cases and compares the helper's
 * result with the expected text. Where a row can fail on its own, the failure names the state's
 * text so the row can be found. The disarm method's title comes from DisarmAuthenticator and is
 * passed into the helpers, so the expected sentences embed it, for example "Your password to
 * cancel."
 */
#include "menubar/MenuBarView.h"

#include <gtest/gtest.h>

using namespace vellomar;
using Method = DisarmAuthenticator::Method;

namespace {

TEST(MenuBarViewTextsTest, titleAndDetailForEveryStateAndMethod)
{
    // One method title serves the whole first table; only the armed, grace and disarming details
    // show it, as "your password" or "Your password".
    const QString password = DisarmAuthenticator::title(Method::password);
    struct Case {
        ArmingState state;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {ArmingState::disarmed(), "Asleep", "Vellomar is disarmed."},
        {ArmingState::arming(), "Arming\u2026", "Take your hands off. Triggers go live in a moment."},
        {ArmingState::armed(), "Watching", "Input locked. Touch anything, then your password to disarm."},
        {ArmingState::grace(TriggerKind::input), "Someone's here",
         "Keyboard or touchpad. Your password to cancel."},
        {ArmingState::incident(TriggerKind::power), "Incident in progress",
         "Power unplugged. Capturing and sending to your cloud."},
        {ArmingState::disarming(ArmingState::armed()), "Disarming\u2026", "Confirm with your password."},
    };
    for (const Case& c : cases) {
        // Title and detail are checked separately, so a row can fail on one and pass the other,
        // and each failure names the state.
        EXPECT_EQ(MenuBarView::statusTitle(c.state), QString::fromUtf8(c.title))
            << c.state.toString().toStdString();
        EXPECT_EQ(MenuBarView::statusDetail(password, c.state), QString::fromUtf8(c.detail))
            << c.state.toString().toStdString();
    }

    // In grace only the first character of the method's title is upper-cased.
    const std::pair<Method, const char*> graceDetails[] = {
        {Method::touchID, "Wake / lid opened. Your fingerprint to cancel."},
        {Method::password, "Wake / lid opened. Your password to cancel."},
        {Method::none, "Wake / lid opened. Your emergency code to cancel."},
    };
    // The state stays the same (grace after a wake) and only the method changes, so each row shows
    // how its title lands in the sentence: "fingerprint" becomes "Your fingerprint to cancel."
    for (const auto& [method, detail] : graceDetails)
        EXPECT_EQ(MenuBarView::statusDetail(DisarmAuthenticator::title(method),
                                            ArmingState::grace(TriggerKind::wake)),
                  detail);
}

TEST(MenuBarViewTextsTest, actionTitleByState)
{
    const QString method = DisarmAuthenticator::title(Method::password);
    // Disarmed offers arming and arming offers to cancel it, while armed and incident share the
    // disarm label built from the method's title.
    EXPECT_EQ(MenuBarView::actionTitle(ArmingState::disarmed(), method), "Arm");
    EXPECT_EQ(MenuBarView::actionTitle(ArmingState::arming(), method), "Cancel");
    EXPECT_EQ(MenuBarView::actionTitle(ArmingState::armed(), method), "Disarm with your password");
    EXPECT_EQ(MenuBarView::actionTitle(ArmingState::incident(TriggerKind::input), method),
              "Disarm with your password");
    // While disarming, the method has already been asked for, so the label only reports the wait,
    // again ending in the single ellipsis character.
    EXPECT_EQ(MenuBarView::actionTitle(ArmingState::disarming(ArmingState::armed()), method),
              QString::fromUtf8("Waiting for your password\u2026"));
}

TEST(MenuBarViewTextsTest, missingPermissionsAreSortedByCodePointAndListedWithAnd)
{
    // Each set is listed out of display order; the message orders permissions by their shown
    // names, so iCloud, shown as "Your cloud", comes after "Camera" ('Y' > 'C') and touchID shows
    // as "Fingerprint or password". Two names are joined by "and", three or more by commas with a
    // final ", and".
    const std::pair<PermissionSet, const char*> cases[] = {
        {{Permission::camera}, "Can't arm: Camera missing"},
        {{Permission::iCloud, Permission::camera}, "Can't arm: Camera and Your cloud missing"},
        {{Permission::iCloud, Permission::camera, Permission::accessibility},
         "Can't arm: Accessibility, Camera, and Your cloud missing"},
        {{Permission::touchID, Permission::inputMonitoring, Permission::accessibility, Permission::camera},
         "Can't arm: Accessibility, Camera, Fingerprint or password, and Input Monitoring missing"},
    };
    for (const auto& [missing, message] : cases)
        EXPECT_EQ(MenuBarView::missingPermissionsMessage(missing), message);
}

TEST(MenuBarViewTextsTest, fingerprintNoteByCheckMethodAndCode)
{
    struct Case {
        bool hasChecked;
        Method method;
        bool codeIsSet;
        std::optional<QString> note;
    };
    // No note before the check is done, and none for touchID; password gives its note whatever the
    // code says, while none gives the emergency-code note only when a code is set, and no note
    // otherwise.
    const Case cases[] = {
        {false, Method::password, true, std::nullopt},
        {true, Method::touchID, true, std::nullopt},
        {true, Method::password, false,
         QStringLiteral("No fingerprint here: you disarm with your password for this computer")},
        {true, Method::none, true, QStringLiteral("No fingerprint or password: your emergency code disarms")},
        {true, Method::none, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarView::touchIDNote(c.hasChecked, c.method, c.codeIsSet), c.note);
}

} // namespace
