/*
 * Tests the strict UTC text form for dates. Encoding converts to UTC and drops milliseconds, and
 * decoding accepts only YYYY-MM-DDTHH:MM:SSZ with real calendar values.
 */
#include "alarm/InternetDate.h"
#include "support/Printers.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

TEST(InternetDateTest, writesUtcWithWholeSecondsAndReadsItBack)
{
    // Berlin is UTC+1 on 1 March, so 10:05:09.870 local time encodes as 09:05:09Z with the 870 ms
    // dropped. Reading it back gives that instant minus 870 ms.
    const QDateTime berlin(QDate(2024, 3, 1), QTime(10, 5, 9, 870), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(encodeInternetDate(berlin), QString("2024-03-01T09:05:09Z"));
    EXPECT_EQ(decodeInternetDate("2024-03-01T09:05:09Z"), berlin.addMSecs(-870));
    EXPECT_EQ(encodeInternetDate(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)), QString("1970-01-01T00:00:00Z"));
}

TEST(InternetDateTest, refusesDatesTheFormCannotCarry)
{
    EXPECT_FALSE(encodeInternetDate(QDateTime()));
    // Year 10000 needs five digits and year -1 needs a sign, so neither fits the four-digit form.
    EXPECT_FALSE(encodeInternetDate(QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)));
    EXPECT_FALSE(encodeInternetDate(QDateTime(QDate(-1, 1, 1), QTime(0, 0), Qt::UTC)));
}

TEST(InternetDateTest, readsOnlyTheOneStrictForm)
{
    const char* refused[] = {
        "2024-03-01T09:05:09.5Z",    // a fraction of a second
        "2024-03-01T09:05:09.000Z",  //
        "2024-03-01T09:05:09+00:00", // an offset, even a zero one
        "2024-03-01T10:05:09+01:00", //
        "2024-03-01t09:05:09z",      // lower case
        "2024-03-01 09:05:09Z",      // a space
        "2024-03-01T09:05Z",         // no seconds
        "2024-03-01T09:05:09",       // no zone
        " 2024-03-01T09:05:09Z",     //
        "2024-13-01T09:05:09Z",      // impossible month, day, hour, second
        "2023-02-29T09:05:09Z",      //
        "2024-03-01T24:00:00Z",      //
        "2024-03-01T09:05:60Z",      //
        "+024-03-01T09:05:09Z",      //
        "",
    };
    for (const char* text : refused)
        EXPECT_FALSE(decodeInternetDate(QString::fromUtf8(text))) << text;
    // Digits from other scripts are not ASCII digits.
    EXPECT_FALSE(decodeInternetDate(QString::fromUtf8("٢٠٢٤-03-01T09:05:09Z")));
    // 2024 is a leap year, so 29 February is accepted, while the 2023 date above is refused.
    EXPECT_TRUE(decodeInternetDate("2024-02-29T23:59:59Z"));
}

} // namespace
