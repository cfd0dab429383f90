/*
 * Tests PowerStatus::current over SysfsPowerSources reading a fake sysfs tree, using a table of
 * machines built from power_supply devices. The helpers build a mains adapter, a present battery,
 * and an energy-reading battery named BAT0. Each case adds its devices to a fresh FakeSysfs and
 * compares the charge percent and the AC flag. The cases fix the desktop default, USB supplies
 * that count as AC, batteries scoped to a device being ignored, the last system battery winning,
 * bad or zero values giving no percent, half-up rounding and no clamping.
 */
#include "alarm/PowerStatus.h"
#include "platform/linux/power/SysfsPowerSources.h"
#include "support/FakeSysfs.h"

#include <gtest/gtest.h>

using namespace vellomar;
using vellomar::test::FakeSysfs;

namespace {

struct Supply {
    QString name;
    FakeSysfs::Attributes attributes;
};

struct Case {
    const char* machine;
    std::vector<Supply> supplies;
    PowerStatus expected;
};

Supply mains(bool online)
{
    // An adapter is online when `online` reads "1" and offline when it reads "0".
    return {QStringLiteral("AC"), {{"type", "Mains"}, {"online", online ? "1" : "0"}}};
}

Supply battery(const QString& name, FakeSysfs::Attributes charge)
{
    // Each prepend goes to the front, so the attributes end up as type, then present, then the
    // charge values.
    charge.prepend({"present", "1"});
    charge.prepend({"type", "Battery"});
    return {name, charge};
}

Supply energyBattery(const QString& now, const QString& full)
{
    return battery(QStringLiteral("BAT0"), {{"energy_now", now}, {"energy_full", full}});
}

std::vector<Case> cases()
{
    // A machine counts as a desktop, with no percent and on AC, whenever no system battery is
    // found. That covers no supply, a device battery alone and a removed battery.
    const PowerStatus desktop{std::nullopt, true};
    // Worked numbers: 45 of 60 is 75; 1 of 3 is 33.3, giving 33; 1 of 8 is 12.5, giving 13; 5 of 8
    // is 62.5, giving 63. Two batteries report the last one, 3 of 4, or 75.
    return {
        {"desktop without any supply", {}, desktop},
        {"laptop on AC", {mains(true), energyBattery("30000000", "60000000")}, {50, true}},
        {"laptop on battery", {mains(false), energyBattery("30000000", "60000000")}, {50, false}},
        {"battery only, no adapter device", {energyBattery("45", "60")}, {75, false}},
        {"two batteries: the last one wins",
         {mains(false), battery("BAT0", {{"energy_now", "1"}, {"energy_full", "4"}}),
          battery("BAT1", {{"charge_now", "3"}, {"charge_full", "4"}})},
         {75, false}},
        {"USB-C supply online",
         {mains(false),
          energyBattery("1", "2"),
          {"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}}}},
         {50, true}},
        {"USB supply of an older kernel",
         {{"USB0", {{"type", "USB_PD"}, {"online", "1"}}}, energyBattery("1", "2")},
         {50, true}},
        {"capacity in percent only", {mains(true), battery("BAT0", {{"capacity", "57"}})}, {57, true}},
        {"peripheral battery alone",
         {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "40"}}}},
         desktop},
        {"peripheral battery after the system battery",
         {mains(false),
          energyBattery("1", "2"),
          {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "40"}}}},
         {50, false}},
        {"removed battery", {mains(false), {"BAT0", {{"type", "Battery"}, {"present", "0"}}}}, desktop},
        {"garbage charge", {mains(false), energyBattery("lots", "60000000")}, {std::nullopt, false}},
        {"garbage maximum", {mains(true), energyBattery("30", "60x")}, {std::nullopt, true}},
        {"empty charge", {mains(true), energyBattery("", "60")}, {std::nullopt, true}},
        {"maximum 0 is skipped, not divided by",
         {mains(true), energyBattery("30", "0")},
         {std::nullopt, true}},
        {"a charge too big for a percentage",
         {mains(true), energyBattery("99999999999999999", "1")},
         {std::nullopt, true}},
        {"garbage online counts as offline",
         {{"AC", {{"type", "Mains"}, {"online", "yes"}}}, energyBattery("1", "2")},
         {50, false}},
        {"1 of 3", {mains(true), energyBattery("1", "3")}, {33, true}},
        {"1 of 8 rounds half up", {mains(true), energyBattery("1", "8")}, {13, true}},
        {"5 of 8 rounds half up", {mains(true), energyBattery("5", "8")}, {63, true}},
        {"over full is not clamped", {mains(true), energyBattery("101", "100")}, {101, true}},
    };
}

TEST(PowerStatusTest, readsTheMachinesPowerSupplies)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.machine);
        FakeSysfs sysfs;
        // The fake tree exists only under umockdev-wrapper. Without it the case stops here.
        ASSERT_TRUE(sysfs.isActive()) << "needs umockdev-wrapper";
        for (const Supply& supply : c.supplies)
            sysfs.addDevice(QStringLiteral("power_supply"), supply.name, supply.attributes);

        // The status is read once, after all of the case's devices exist.
        const PowerStatus status = PowerStatus::current(platform::SysfsPowerSources());

        EXPECT_EQ(status.batteryPercent, c.expected.batteryPercent);
        EXPECT_EQ(status.isOnACPower, c.expected.isOnACPower);
    }
}

} // namespace
