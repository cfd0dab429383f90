/*
 * Tests AlertThrottle, which decides for each captured still whether an alert goes out under the
 * chosen AlertFrequency. It also tests LockedAlertThrottle for calls from several threads, and the
 * helpers that map AlertFrequency to raw strings, titles and the stored setting. Stills are
 * stamped as second offsets from a fixed incidentStart, and alert times are turned back into
 * seconds, so each case reads as plain numbers. In every case the first still alerts, and the
 * first still with a face alerts even inside the interval.
 */
#include "remote/AlertThrottle.h"
#include "platform/UserDefaults.h"
#include "support/Printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace vellomar;

namespace {

const QDateTime incidentStart(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

CapturedStill stillAt(double seconds, bool face)
{
    CapturedStill still;
    // Seconds become whole milliseconds, so 59.999 lands 1 ms short of a full minute.
    still.capturedAt = incidentStart.addMSecs(qint64(seconds * 1000));
    still.faceDetected = face;
    return still;
}

// Stills every 5 s from 0 s through `last`, with a face from `faceFrom` on.
std::vector<CapturedStill> everyFiveSeconds(double last, double faceFrom = 1e9)
{
    std::vector<CapturedStill> stills;
    for (double t = 0; t <= last; t += 5)
        stills.push_back(stillAt(t, t >= faceFrom));
    return stills;
}

TEST(AlertThrottleTest, alertsAtTheChosenFrequencyWithTheFirstAndFirstFaceRules)
{
    struct Case {
        const char* name;
        AlertFrequency frequency;
        std::vector<CapturedStill> stills;
        std::vector<double> alertsAt;
    };
    std::vector<double> everyStill;
    for (double t = 0; t <= 30; t += 5)
        everyStill.push_back(t);
    // Worked case: with faces from 30 s under everyMinute, 0 alerts as the first still and 30 as
    // the first face, which restarts the minute; the next alert is 90, and 120 is only 30 s after
    // that. Under once, only the first still and the first face alert.
    const Case cases[] = {
        {"once, face comes later",
         AlertFrequency::once,
         {stillAt(0, false), stillAt(5, false), stillAt(10, true), stillAt(15, true)},
         {0, 10}},
        {"once, face on the first still", AlertFrequency::once, everyFiveSeconds(120, 0), {0}},
        {"every minute, no face", AlertFrequency::everyMinute, everyFiveSeconds(125), {0, 60, 120}},
        {"every minute, a face restarts the time",
         AlertFrequency::everyMinute,
         everyFiveSeconds(125, 30),
         {0, 30, 90}},
        {"every minute, a moment short",
         AlertFrequency::everyMinute,
         {stillAt(0, false), stillAt(59.999, false)},
         {0}},
        {"every five minutes", AlertFrequency::everyFiveMinutes, everyFiveSeconds(305), {0, 300}},
        {"every photo", AlertFrequency::everyPhoto, everyFiveSeconds(30, 15), everyStill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlertThrottle throttle(c.frequency);
        std::vector<double> alerted;
        for (const CapturedStill& still : c.stills) {
            if (throttle.shouldAlert(still))
                alerted.push_back(double(incidentStart.msecsTo(still.capturedAt)) / 1000);
        }
        EXPECT_EQ(alerted, c.alertsAt);
    }
}

TEST(AlertThrottleTest, aNoLeavesTheRecordAlone)
{
    AlertThrottle throttle(AlertFrequency::everyMinute);
    ASSERT_TRUE(throttle.shouldAlert(stillAt(0, false)));
    // A copy taken after the first alert; comparing against it shows that a refused still changes
    // no field.
    const AlertThrottle afterFirst = throttle;
    EXPECT_FALSE(throttle.shouldAlert(stillAt(5, false)));
    EXPECT_EQ(throttle, afterFirst);
    // A first face alerts only 6 s after the last alert, and records both its time and that a face
    // has alerted.
    ASSERT_TRUE(throttle.shouldAlert(stillAt(6, true)));
    EXPECT_EQ(throttle.lastAlert, stillAt(6, true).capturedAt);
    EXPECT_TRUE(throttle.alertedWithFace);
}

TEST(AlertThrottleTest, stillsFromSeveralThreadsAlertOnlyOnceUnderTheLock)
{
    // Four threads each offer 500 faceless stills under once; exactly one of the 2000 shouldAlert
    // calls may say yes, and the atomic counter tallies them.
    LockedAlertThrottle locked(AlertThrottle(AlertFrequency::once));
    std::atomic<int> alerts = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&locked, &alerts] {
            for (int i = 0; i < 500; ++i)
                alerts += locked.shouldAlert(stillAt(i, false)) ? 1 : 0;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(locked.current().lastAlert.has_value(), true);
}

// Raw values are the exact case names in camelCase; the display title is not a raw value.
TEST(AlertFrequencyTest, rawValuesMatchExactlyAndTheSettingFallsBackToEveryMinute)
{
    EXPECT_EQ(allAlertFrequencies(),
              (std::vector<AlertFrequency>{AlertFrequency::once, AlertFrequency::everyMinute,
                                           AlertFrequency::everyFiveMinutes, AlertFrequency::everyPhoto}));
    for (AlertFrequency frequency : allAlertFrequencies())
        EXPECT_EQ(alertFrequencyFromRawValue(rawValue(frequency)), frequency);
    EXPECT_EQ(alertFrequencyFromRawValue("everyFiveMinutes"), AlertFrequency::everyFiveMinutes);
    EXPECT_EQ(alertFrequencyFromRawValue("Every 5 minutes"), std::nullopt);
    EXPECT_EQ(alertFrequencyTitle(AlertFrequency::everyFiveMinutes), "Every 5 minutes");

    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath("defaults.json"));
    EXPECT_EQ(alertFrequencySetting(defaults), AlertFrequency::everyMinute) << "absent";
    struct Case {
        QString stored;
        AlertFrequency expected;
    };
    // Any value that is not an exact raw value falls back to everyMinute, including the empty
    // string, other capitalization and the title.
    const Case cases[] = {
        {"", AlertFrequency::everyMinute},
        {"EveryPhoto", AlertFrequency::everyMinute},
        {"ONCE", AlertFrequency::everyMinute},
        {"Every 5 minutes", AlertFrequency::everyMinute},
        {"once", AlertFrequency::once},
        {"everyFiveMinutes", AlertFrequency::everyFiveMinutes},
        {"everyPhoto", AlertFrequency::everyPhoto},
    };
    for (const Case& c : cases) {
        defaults.setString(QString(alertFrequencyKey), c.stored);
        EXPECT_EQ(alertFrequencySetting(defaults), c.expected) << c.stored.toStdString();
    }
    // A stored integer is not read as a frequency either.
    defaults.setInteger(QString(alertFrequencyKey), 3);
    EXPECT_EQ(alertFrequencySetting(defaults), AlertFrequency::everyMinute) << "another type";
}

} // namespace
