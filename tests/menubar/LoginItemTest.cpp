/*
 * Checks that LoginItem mirrors a fake login-item service: refresh copies the service's status
 * into an enabled flag and a needs-approval flag, and signals each only when it changes.
 * setEnabled registers or unregisters and then refreshes. A registration held for approval calls
 * the settings callback once. A failed change logs one error line under "login-item" and still
 * refreshes from the service.
 */
#include "menubar/LoginItem.h"

#include "support/FakeLoginItemService.h"
#include "support/LogCapture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

using platform::LoginItemStatus;

struct LoginItemTest : ::testing::Test {
    test::FakeLoginItemService service;
    int settingsOpened = 0;
    // The spies are declared after the item, so the item exists when they connect to its signals.
    LoginItem item{service, [this] { ++settingsOpened; }};
    QSignalSpy enabledSpy{&item, &LoginItem::isEnabledChanged};
    QSignalSpy approvalSpy{&item, &LoginItem::needsApprovalChanged};
};

TEST_F(LoginItemTest, RefreshMirrorsEachStatusAndPublishesOnlyChanges)
{
    struct Case {
        LoginItemStatus status;
        bool enabled;
        bool needsApproval;
    };
    // Both flags start false. Over these four statuses, enabled goes true then false, and approval
    // goes true then false, so each spy sees two changes.
    const Case cases[] = {{LoginItemStatus::enabled, true, false},
                          {LoginItemStatus::requiresApproval, false, true},
                          {LoginItemStatus::notFound, false, false},
                          {LoginItemStatus::notRegistered, false, false}};
    for (const Case& c : cases) {
        service.currentStatus = c.status;
        item.refresh();
        EXPECT_EQ(item.isEnabled(), c.enabled);
        EXPECT_EQ(item.needsApproval(), c.needsApproval);
    }
    EXPECT_EQ(enabledSpy.count(), 2);
    EXPECT_EQ(approvalSpy.count(), 2);

    // The same status again changes nothing and emits nothing.
    item.refresh();
    EXPECT_EQ(enabledSpy.count(), 2);
    EXPECT_EQ(approvalSpy.count(), 2);
}

TEST_F(LoginItemTest, SwitchingOnAndOff)
{
    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(settingsOpened, 0);

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    // Each setEnabled call reaches the service exactly once.
    EXPECT_EQ(service.registerCalls, 1);
    EXPECT_EQ(service.unregisterCalls, 1);
}

TEST_F(LoginItemTest, ARegistrationHeldForApprovalOpensTheSettingsAndTurningItOffDoesNot)
{
    service.statusAfterRegister = LoginItemStatus::requiresApproval;
    item.setEnabled(true);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.needsApproval());
    EXPECT_EQ(settingsOpened, 1);

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.needsApproval());
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(LoginItemTest, AFailedChangeLogsOneLineAndStillRefreshes)
{
    test::LogCapture logs;
    service.failure = QStringLiteral("read-only folder");
    // Unregistering fails, yet the item reads enabled afterwards, which shows it refreshed from
    // the service rather than assuming its own change took effect.
    service.currentStatus = LoginItemStatus::enabled; // changed behind our back since the last refresh
    item.setEnabled(false);
    EXPECT_EQ(logs.messages(QStringLiteral("login-item"), platform::LogLevel::error),
              QStringList{QStringLiteral("login item change failed: read-only folder")});
    EXPECT_TRUE(item.isEnabled());
}

} // namespace
} // namespace vellomar
