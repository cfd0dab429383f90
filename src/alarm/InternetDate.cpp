/*
 * Writes and parses the fixed 20-character UTC date form by hand, checking each separator and
 * digit position, so nothing looser than the one form is accepted.
 */
#include "alarm/InternetDate.h"

namespace vellomar {

namespace {

constexpr qsizetype formLength = 20; // yyyy-MM-ddTHH:mm:ssZ

// The ASCII digits at [from, from + count), or nothing when any character is not one.
std::optional<int> digits(const QString& text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

std::optional<QString> encodeInternetDate(const QDateTime& date)
{
    if (!date.isValid())
        return std::nullopt;
    // Converting first makes the digits UTC: 11:30:00 at +02:00 becomes 09:30:00Z, and any
    // fraction of a second is dropped since only whole seconds are printed.
    const QDateTime utc = date.toUTC();
    const int year = utc.date().year();
    // Four zero-padded digits can carry only years 1 to 9999.
    if (year < 1 || year > 9999)
        return std::nullopt;
    const QTime time = utc.time();
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(utc.date().month(), 2, 10, QLatin1Char('0'))
        .arg(utc.date().day(), 2, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> decodeInternetDate(const QString& text)
{
    // The length check comes first, so every fixed index below, here and in digits(), lies within
    // the 20 characters.
    if (text.size() != formLength)
        return std::nullopt;
    const auto separatorIs = [&text](qsizetype index, char16_t expected) {
        return text.at(index) == expected;
    };
    if (!separatorIs(4, u'-') || !separatorIs(7, u'-') || !separatorIs(10, u'T') || !separatorIs(13, u':') ||
        !separatorIs(16, u':') || !separatorIs(19, u'Z'))
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // QDate and QTime refuse the impossible ones: month 13, February 30, hour 24, second 60.
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Built in UTC so that encoding it again gives the same text.
    return QDateTime(date, time, Qt::UTC);
}

} // namespace vellomar
