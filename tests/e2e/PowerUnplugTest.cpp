/*
 * Checks that unplugging the power adapter of an armed app starts the grace period. A fake sysfs
 * is set up with a mains adapter online and a battery. After arming, the adapter's online
 * attribute is set to 0 and a uevent is sent for it. The log must then show the unplug and the
 * move from armed to grace(power).
 */
#include "support/AppHarness.h"
#include "support/FakeSysfs.h"

#include <gtest/gtest.h>

using vellomar::test::AppHarness;
using vellomar::test::FakeSysfs;
using vellomar::test::logText;

namespace {

// The app is armed the way an owner arms it, with the shortcut.
TEST(PowerUnplugTest, unpluggingTheArmedLaptopStartsTheGracePeriod)
{
    // Before the harness, so that the app inherits the fake /sys.
    FakeSysfs sysfs;
    ASSERT_TRUE(sysfs.isActive()) << "needs umockdev-wrapper";
    const QString adapter = sysfs.addDevice(QStringLiteral("power_supply"), QStringLiteral("AC"),
                                            {{"type", "Mains"}, {"online", "1"}});
    sysfs.addDevice(QStringLiteral("power_supply"), QStringLiteral("BAT0"),
                    {{"type", "Battery"}, {"energy_now", "40"}, {"energy_full", "50"}});
    AppHarness app;
    ASSERT_TRUE(app.start());

    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("arming --ready--> armed")), 1000));

    // The attribute changes first, then the uevent announces the change for that device.
    sysfs.setAttribute(adapter, QStringLiteral("online"), QStringLiteral("0"));
    sysfs.uevent(adapter);

    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("power: power adapter unplugged")), 5000));
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("armed --trigger(power)--> grace(power)")), 5000))
        << app.lines().join('\n').toStdString();
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
