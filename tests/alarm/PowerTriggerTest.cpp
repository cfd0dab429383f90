/*
 * Tests PowerTrigger over SysfsPowerSources, with a fake sysfs that sends real uevents for a
 * laptop that starts on AC with an adapter and a battery. Each attribute change sends a uevent and
 * waits until a second, independent listener, the probe, has seen it. It then processes pending
 * events once more, so a notification queued for the trigger is handled before the test checks
 * what fired. The tests cover firing only when the adapter goes offline, starting on battery,
 * repeated start and stop, and starting without any notification source.
 */
#include "alarm/PowerTrigger.h"
#include "platform/linux/power/SysfsPowerSources.h"
#include "support/FakeSysfs.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;
using platform::LogLevel;
using vellomar::test::FakeSysfs;

namespace {

// A laptop on AC power whose adapter and battery change through real uevents.
class PowerTriggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sysfs.isActive()) << "needs umockdev-wrapper";
        adapter = sysfs.addDevice(QStringLiteral("power_supply"), QStringLiteral("AC"),
                                  {{"type", "Mains"}, {"online", "1"}});
        battery = sysfs.addDevice(QStringLiteral("power_supply"), QStringLiteral("BAT0"),
                                  {{"type", "Battery"}, {"energy_now", "50"}, {"energy_full", "100"}});
        // A second listener that tells when a uevent has reached the main loop.
        probe = powerSources.createNotificationSource([this] { ++probeDeliveries; });
        ASSERT_TRUE(probe);
    }

    void setAdapterOnline(bool online)
    {
        sysfs.setAttribute(adapter, QStringLiteral("online"),
                           online ? QStringLiteral("1") : QStringLiteral("0"));
        deliverUevent(adapter);
    }

    void changeBatteryCharge(int energy)
    {
        sysfs.setAttribute(battery, QStringLiteral("energy_now"), QString::number(energy));
        deliverUevent(battery);
    }

    void deliverUevent(const QString& device)
    {
        // Taking the count before sending the uevent means only a new delivery ends the wait,
        // which is at most 5 s.
        const int before = probeDeliveries;
        sysfs.uevent(device);
        ASSERT_TRUE(QTest::qWaitFor([&] { return probeDeliveries > before; }, 5000));
        QCoreApplication::processEvents();
    }

    Trigger::EmitCallback recordInto(std::vector<TriggerKind>& fired)
    {
        // The callback holds the vector by reference, so the vector must outlive every callback
        // the trigger may still run.
        return [&fired](TriggerKind kind) { fired.push_back(kind); };
    }

    test::LogCapture logs;
    FakeSysfs sysfs;
    QString adapter;
    QString battery;
    platform::SysfsPowerSources powerSources;
    std::unique_ptr<platform::PowerSourceNotificationSource> probe;
    int probeDeliveries = 0;
};

TEST_F(PowerTriggerTest, firesOnlyWhenTheAdapterIsUnplugged)
{
    PowerTrigger trigger(powerSources);
    std::vector<TriggerKind> fired;
    EXPECT_EQ(trigger.kind(), TriggerKind::power);
    // A successful start returns no error.
    EXPECT_EQ(trigger.start(recordInto(fired)), std::nullopt);

    setAdapterOnline(false);
    EXPECT_EQ(fired, std::vector{TriggerKind::power});
    EXPECT_EQ(logs.messages(QStringLiteral("power"), LogLevel::notice),
              QStringList{"power adapter unplugged"});

    setAdapterOnline(true);
    // Plugging back in and a battery change fire nothing. Only the next unplug fires again.
    changeBatteryCharge(49);
    EXPECT_EQ(fired.size(), 1u);

    setAdapterOnline(false);
    changeBatteryCharge(48);
    EXPECT_EQ(fired, (std::vector{TriggerKind::power, TriggerKind::power}));
    trigger.stop();
}

TEST_F(PowerTriggerTest, startedOnBatteryWaitsForThePlugAndTheNextUnplug)
{
    // The adapter is offline before the trigger exists. Starting on battery fires nothing, and
    // only an unplug after a plug fires.
    sysfs.setAttribute(adapter, QStringLiteral("online"), QStringLiteral("0"));
    PowerTrigger trigger(powerSources);
    std::vector<TriggerKind> fired;
    trigger.start(recordInto(fired));

    changeBatteryCharge(40);
    setAdapterOnline(true);
    EXPECT_TRUE(fired.empty());

    setAdapterOnline(false);
    EXPECT_EQ(fired.size(), 1u);
    trigger.stop();
}

TEST_F(PowerTriggerTest, watchesOnlyBetweenStartAndStopWithTheFirstCallback)
{
    PowerTrigger trigger(powerSources);
    std::vector<TriggerKind> first;
    std::vector<TriggerKind> second;
    trigger.start(recordInto(first));
    // A second start while running is ignored, so the first callback stays in use.
    trigger.start(recordInto(second));

    setAdapterOnline(false);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());

    trigger.stop();
    // Stopping twice is allowed, and once stopped, unplugging fires nothing.
    trigger.stop();
    setAdapterOnline(true);
    setAdapterOnline(false);
    EXPECT_EQ(first.size(), 1u);

    // Starting again after a stop uses the new callback.
    trigger.start(recordInto(second));
    setAdapterOnline(true);
    setAdapterOnline(false);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
    trigger.stop();
}

// Power sources without a change notification, as on a system without udev.
class SilentPowerSources final : public platform::PowerSources {
public:
    std::optional<platform::PowerSourcesSnapshot> snapshot() const override { return std::nullopt; }
    std::unique_ptr<platform::PowerSourceNotificationSource>
    createNotificationSource(std::function<void()>) override
    {
        return nullptr;
    }
};

TEST(PowerTriggerWithoutNotificationsTest, logsAndStillStarts)
{
    test::LogCapture logs;
    SilentPowerSources powerSources;
    PowerTrigger trigger(powerSources);

    // Without notifications the trigger still starts, returning no error, and logs one error line.
    EXPECT_EQ(trigger.start([](TriggerKind) {}), std::nullopt);
    EXPECT_EQ(logs.messages(QStringLiteral("power"), LogLevel::error),
              QStringList{"power source notifications unavailable"});
    trigger.stop();
}

} // namespace
