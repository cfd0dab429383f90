/*
 * Checks that the composition root turns a false alarm into an app log line and a record in a JSON
 * file under the data folder. The record is written only when the fake record writer runs its
 * queued work. Each fixture first points XDG_DATA_HOME at one process-wide temporary directory and
 * deletes the file, then builds the environment over fake services, so each test starts with no
 * records.
 */
#include "alarm/AppDataDirectory.h"
#include "alarm/composition/AppEnvironment.h"
#include "support/FakeServices.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;
using TapKind = platform::EventTapBackend::TapKind;

namespace {

// The data folder is computed once per process, so every test here shares one; it is set
// before the composition root first computes it.
QString useTemporaryDataHome()
{
    // Static so the directory lives as long as the process and keeps the path the data folder was
    // computed from. A per-call QTemporaryDir would be removed on return while appDataDirectory
    // still pointed into it.
    static const QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    EXPECT_TRUE(appDataDirectory().startsWith(data.path()));
    const QString file = appDataDirectory() + "/false-alarms.json";
    // The shared folder keeps files written by earlier tests, so removing this one gives each test
    // an empty log.
    QFile::remove(file);
    return file;
}

class AppEnvironmentFalseAlarmTest : public ::testing::Test {
protected:
    QString falseAlarmFile() const { return m_falseAlarmFile; }

    // Declared before the environment member, and members initialize in declaration order, so the
    // data home is set before AppEnvironment::create runs.
    const QString m_falseAlarmFile = useTemporaryDataHome();
    test::LogCapture logs;
    test::FakeServices fakes;
    std::shared_ptr<AppEnvironment> environment = AppEnvironment::create(fakes.services);
};

TEST_F(AppEnvironmentFalseAlarmTest, aFalseAlarmIsLoggedAndRecordedAtTheClocksTime)
{
    const QDateTime now = fakes.clock().now();

    environment->recordFalseAlarm(TriggerKind::power, 2.34);
    // Recording only queues the write; running the writer's queue is what puts the record in the
    // file.
    fakes.recordWriter().runAll();

    // The log line rounds 2.34 s to 2.3s, while the stored record below keeps 2.34.
    EXPECT_EQ(logs.messages("app"), QStringList{"false alarm: power, disarmed 2.3s into grace"});
    EXPECT_EQ(FalseAlarmLog(falseAlarmFile()).readAlarms(), (std::vector<FalseAlarm>{{"power", now, 2.34}}));
    // Reloading makes the incident log read the file written above before its stats are checked.
    environment->incidentLog().reload();
    EXPECT_EQ(environment->incidentLog().falseAlarmStats()->count, 1);
}

TEST_F(AppEnvironmentFalseAlarmTest, disarmingReleasesTheInputLockWithoutWaitingForTheFile)
{
    ArmingStateMachine& machine = environment->machine();
    machine.send(ArmingEvent::arm());
    test::drainEvents();
    fakes.clock().advance(5);
    machine.send(ArmingEvent::trigger(TriggerKind::input));
    test::drainEvents();
    ASSERT_EQ(machine.state(), ArmingState::grace(TriggerKind::input));
    ASSERT_NE(fakes.eventTaps().port(TapKind::blocking), nullptr);

    environment->completeDisarm();

    EXPECT_EQ(machine.state(), ArmingState::disarmed());
    EXPECT_EQ(fakes.eventTaps().port(TapKind::blocking), nullptr);
    // Disarm has finished, but the write is still queued, so the file does not exist until the
    // writer runs.
    EXPECT_FALSE(QFile::exists(falseAlarmFile()));
    fakes.recordWriter().runAll();
    EXPECT_EQ(FalseAlarmLog(falseAlarmFile()).readAlarms()->size(), 1u);
}

} // namespace
