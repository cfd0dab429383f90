#include "alarm/AppDataDirectory.h"
#include "alarm/composition/AppEnvironment.h"
#include "support/FakeServices.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

TEST(AppEnvironmentFalseAlarmTest, aFalseAlarmIsLoggedAndRecordedAtTheClocksTime)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit()); // before the data folder is first computed
    ASSERT_TRUE(appDataDirectory().startsWith(data.path()));
    test::LogCapture logs;
    test::FakeServices fakes;
    const QDateTime now = fakes.clock().now();
    const auto environment = AppEnvironment::create(fakes.services);

    environment->recordFalseAlarm(TriggerKind::power, 2.34);

    EXPECT_EQ(logs.messages("app"), QStringList{"false alarm: power, disarmed 2.3s into grace"});
    EXPECT_EQ(FalseAlarmLog(appDataDirectory() + "/false-alarms.json").readAlarms(),
              (std::vector<FalseAlarm>{{"power", now, 2.34}}));
    environment->incidentLog().reload();
    EXPECT_EQ(environment->incidentLog().falseAlarmStats()->count, 1);
}

} // namespace
