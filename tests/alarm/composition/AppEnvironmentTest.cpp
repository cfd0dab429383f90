// test-main: gui
#include "alarm/composition/AppEnvironment.h"
#include "alarm/AppDataDirectory.h"
#include "platform/InputEvent.h"
#include "support/FakeServices.h"
#include "support/LogCapture.h"
#include "support/LoopbackPushService.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace vellomar;
using TapKind = platform::EventTapBackend::TapKind;

namespace {

// Quits, with `duringLastTurns` put on the event loop first: it runs only in the turns that the
// quit lets pass for steps still running. Answers whether it ran there.
bool quitWithLastTurns(std::unique_ptr<AppEnvironment>& environment,
                       const std::function<void()>& duringLastTurns)
{
    bool ran = false;
    const QObject lastTurns; // takes the call along when the quit lets no turn pass
    QTimer::singleShot(0, &lastTurns, [&] {
        ran = true;
        duringLastTurns();
    });
    environment.reset();
    return ran;
}

// Input access that notes whether the arm shortcut was installed when the permissions were
// first probed.
class ShortcutObservingInputAccess final : public platform::InputAccess {
public:
    explicit ShortcutObservingInputAccess(const test::FakeHotKeyRegistrar& hotKeys) : m_hotKeys(hotKeys) {}

    mutable std::optional<bool> shortcutInstalledAtFirstProbe;

    bool canListenToInput() const override
    {
        if (!shortcutInstalledAtFirstProbe)
            shortcutInstalledAtFirstProbe = m_hotKeys.hasHandler();
        return true;
    }
    bool canGrabInput() const override { return true; }

private:
    const test::FakeHotKeyRegistrar& m_hotKeys;
};

TEST(AppEnvironmentTest, launchingInstallsTheShortcutAndThenRefreshesThePermissions)
{
    test::FakeServices fakes;
    auto inputAccess = std::make_unique<ShortcutObservingInputAccess>(fakes.hotKeys());
    auto* observer = inputAccess.get();
    fakes.services.inputAccess = std::move(inputAccess);
    fakes.location().status = platform::LocationAuthorizationStatus::denied;
    const auto environment = AppEnvironment::create(fakes.services);
    EXPECT_FALSE(environment->permissions().hasChecked());

    environment->start();
    test::drainEvents();

    EXPECT_EQ(observer->shortcutInstalledAtFirstProbe, true);
    EXPECT_TRUE(environment->permissions().hasChecked());
    EXPECT_EQ(environment->permissions().missing(), PermissionSet{Permission::location});
    EXPECT_EQ(environment->machine().state(), ArmingState::disarmed());
}

TEST(AppEnvironmentTest, theShortcutArmsAndTheInputLockEngages)
{
    test::LogCapture logs;
    test::FakeServices fakes;
    fakes.cameras().builtInAndExternal = {test::FakeCameraDevices::camera("Integrated Camera")};
    const auto environment = AppEnvironment::create(fakes.services);
    environment->start();

    fakes.hotKeys().press();
    test::drainEvents();
    fakes.clock().advance(5);

    EXPECT_EQ(environment->machine().state(), ArmingState::armed());
    EXPECT_EQ(logs.messages("app"), (QStringList{"arm shortcut", "input locked"}));
}

TEST(AppEnvironmentTest, aFalseAlarmLandsInTheDataFolderAndTheIncidentLog)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit()); // before the data folder is first computed
    ASSERT_TRUE(appDataDirectory().startsWith(data.path()));
    test::FakeServices fakes;
    const auto environment = AppEnvironment::create(fakes.services);

    environment->alarm().controller().recordFalseAlarm(TriggerKind::power, 2.34);
    fakes.recordWriter().runAll();

    EXPECT_EQ(FalseAlarmLog(appDataDirectory() + "/false-alarms.json").readAlarms()->size(), 1u);
    environment->incidentLog().reload();
    EXPECT_EQ(environment->incidentLog().falseAlarmStats()->count, 1);
}

// The application passes no authority, so the push services must chain to the system's; only
// whoever builds the composition can add one, as the end-to-end tests do.
TEST(AppEnvironmentTest, thePushServicesAuthorityComesOnlyFromTheBuilderOfTheComposition)
{
    test::LoopbackPushService pushService;
    ASSERT_TRUE(pushService.isRunning()) << "the loopback push service needs openssl and node";
    const test::TestBrowser browser{
        QByteArray::fromHex("0c5b9d7a1e4f3a2b8c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a41"),
        QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10")};
    const IncidentInfo incident{QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"), TriggerKind::power,
                                QDateTime::currentDateTimeUtc(), QStringLiteral("laptop"), PowerStatus{}};
    for (const bool handedIn : {false, true}) {
        SCOPED_TRACE(handedIn ? "authority handed in" : "the application's composition");
        test::LogCapture logs;
        test::FakeServices fakes;
        fakes.cloudDatabase().putRecord(
            test::browserListRecord({browser.subscription(pushService.url("/status/201/x"), "x")}));
        RemoteRoot::Options options;
        if (handedIn)
            options.pushServiceAuthorities = pushService.certificates();
        const auto environment = AppEnvironment::create(fakes.services, std::move(options));
        const std::size_t before = pushService.requests().size();

        QCoro::Task<> alerting = environment->remote().uploader().alertWithoutPhoto(incident);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return logs.messages("web-push").contains("browser alerted (x)") ||
                       !logs.messages("web-push", platform::LogLevel::error).isEmpty();
            },
            20000));
        EXPECT_EQ(pushService.requests().size() - before, handedIn ? 1u : 0u);
        if (!handedIn) {
            const QStringList failures = logs.messages("web-push", platform::LogLevel::error);
            ASSERT_EQ(failures.size(), 1);
            EXPECT_TRUE(failures[0].startsWith("browser alert failed: ")) << failures[0].toStdString();
        }
    }
}

// The quit closes the cloud before it lets the calls under way end.
TEST(AppEnvironmentTest, quittingClosesTheCloudBeforeWaitingForItsCallsUnderWay)
{
    test::FakeServices fakes;
    auto environment = AppEnvironment::create(fakes.services);
    test::FakeCloudDatabase& cloud = fakes.cloudDatabase();
    cloud.holdCalls = true;
    const auto call = environment->remote().cloudDatabase().accountStatus();

    bool closedFirst = false;
    EXPECT_TRUE(quitWithLastTurns(environment, [&] {
        closedFirst = cloud.isClosed;
        cloud.releaseCalls();
    }));
    EXPECT_TRUE(closedFirst);
    EXPECT_TRUE(call.isReady());
}

// A disarm attempt in flight is ended by the quit, and its step finishes before anything goes.
TEST(AppEnvironmentTest, quittingEndsTheDisarmAttemptInFlight)
{
    test::FakeServices fakes;
    auto environment = AppEnvironment::create(fakes.services);
    const auto attempt = environment->alarm().authenticator().authenticate();
    test::drainEvents();
    ASSERT_EQ(fakes.authentication().evaluating().size(), 1u);
    const auto prompt = fakes.authentication().evaluating().front();

    environment.reset();

    EXPECT_TRUE(prompt->isInvalidated);
    EXPECT_TRUE(attempt.isReady());
}

// While the quit lets the last steps end, the alarm stays as it was in every state it can be
// quit in: no timer runs out (arming, grace, the next look for a phone's disarm request), no
// trigger fires and the arm shortcut does not arm.
TEST(AppEnvironmentTest, theAlarmStaysStillDuringTheLastTurnsOfTheQuit)
{
    const ArmingState states[] = {ArmingState::disarmed(), ArmingState::arming(), ArmingState::armed(),
                                  ArmingState::grace(TriggerKind::wake)};
    // The step that leads from each state to the next.
    const std::function<void(test::FakeServices&)> steps[] = {
        [](test::FakeServices& fakes) { fakes.hotKeys().press(); },
        [](test::FakeServices& fakes) { fakes.clock().advance(5); },
        [](test::FakeServices& fakes) {
            fakes.workspaceNotifications().post(platform::WorkspaceNotification::didWake);
        },
    };
    for (std::size_t reached = 0; reached < std::size(states); ++reached) {
        const ArmingState& state = states[reached];
        SCOPED_TRACE(state.toString().toStdString());
        test::LogCapture logs;
        test::FakeServices fakes;
        fakes.powerSources().current = platform::PowerSourcesSnapshot{QStringLiteral("AC Power"), {}};
        auto environment = AppEnvironment::create(fakes.services);
        environment->start();
        test::drainEvents();
        for (std::size_t step = 0; step < reached; ++step) {
            steps[step](fakes);
            test::drainEvents();
        }
        ASSERT_EQ(environment->machine().state(), state);
        // A call under way keeps the last turns going until the test has looked.
        test::FakeCloudDatabase& cloud = fakes.cloudDatabase();
        cloud.holdCalls = true;
        const auto call = environment->remote().cloudDatabase().accountStatus();
        const QPointer<ArmingStateMachine> machine = &environment->machine();
        const auto fetches = cloud.fetchedNames.size();

        std::optional<ArmingState> stateInTheLastTurns;
        ASSERT_TRUE(quitWithLastTurns(environment, [&] {
            logs.clear();
            fakes.clock().advance(60);
            fakes.workspaceNotifications().post(platform::WorkspaceNotification::didWake);
            fakes.powerSources().current =
                platform::PowerSourcesSnapshot{QString::fromLatin1(platform::batteryPowerType), {}};
            fakes.powerSources().change();
            for (const TapKind tap : {TapKind::listenOnly, TapKind::blocking}) {
                if (fakes.eventTaps().port(tap))
                    fakes.eventTaps().send(tap, {platform::InputEventType::keyDown});
            }
            fakes.hotKeys().press();
            test::drainEvents();
            stateInTheLastTurns = machine->state();
            cloud.releaseCalls();
        }));
        EXPECT_EQ(stateInTheLastTurns, state);
        EXPECT_EQ(cloud.fetchedNames.size(), fetches) << "looked for a disarm request";
        // The shortcut's press is noted while disarmed; nothing follows it.
        EXPECT_EQ(logs.messages({}, platform::LogLevel::notice) +
                      logs.messages({}, platform::LogLevel::error),
                  reached == 0 ? QStringList{"arm shortcut"} : QStringList());
    }
}

} // namespace
