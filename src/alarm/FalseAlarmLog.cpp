/*
 * Keeps the false-alarm file. record() and clear() hand a closure to write(), which runs it on the
 * writer queue or at once, while readAlarms() reads the file directly on the caller's thread. A
 * record goes through append(), which reads and decodes the whole list, drops the oldest beyond
 * capacity, adds the alarm and passes the list to save(). stats() and formatSeconds() only turn a
 * decoded list into what the history window shows and touch no file.
 */
#include "alarm/FalseAlarmLog.h"

#include "alarm/AppDataDirectory.h"
#include "alarm/LocalJsonFile.h"
#include "platform/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <map>

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

namespace vellomar {

namespace {

const platform::Logger log(QStringLiteral("false-alarms"));

// Nearest rank: the k-th smallest with k = ceil(p × n) clamped to 1...n; no interpolation.
std::optional<double> percentile(const std::vector<double>& sortedValues, double p)
{
    // An empty list has no percentile, which leaves the median and p90 absent when no alarm falls
    // in the window.
    if (sortedValues.empty())
        return std::nullopt;
    const auto n = qsizetype(sortedValues.size());
    // Example: n = 5, p = 0.9 gives ceil(4.5) = 5, the largest; p = 0.5 gives ceil(2.5) = 3, the
    // middle one. The clamp keeps k at 1 or more for a tiny p.
    const auto k = std::clamp(qsizetype(std::ceil(p * double(n))), qsizetype(1), n);
    return sortedValues[std::size_t(k - 1)];
}

using platform::SafeFile;

std::optional<FileError> save(const QString& url, const std::vector<FalseAlarm>& alarms,
                              bool keepUnreadableFile)
{
    if (auto failure = SafeFile::createFolder(QFileInfo(url).absolutePath()))
        return failure;
    const auto encoded = FalseAlarm::encodeList(alarms);
    // Encoding comes before the move aside, so a list that cannot be written leaves the unreadable
    // file where it is.
    if (!encoded)
        return FileError{QStringLiteral("the false alarms could not be encoded")};
    // Keeps what could not be read for the owner instead of overwriting it with a fresh list.
    if (keepUnreadableFile) {
        const SafeFile::AsideResult moved = SafeFile::moveAside(url);
        if (moved.failure)
            return moved.failure;
        log.error("unreadable false-alarm file moved to %s", moved.aside);
    }
    return SafeFile::write(url, *encoded);
}

void append(const QString& url, const FalseAlarm& alarm)
{
    // A file over maxFileBytes gives no bytes, so it counts as unreadable below.
    const auto file = SafeFile::read(url, FalseAlarmLog::maxFileBytes);
    auto stored = file.bytes ? FalseAlarm::decodeList(*file.bytes) : std::nullopt;
    // Only a missing file may be replaced silently; any other read failure, or bytes that do not
    // decode, makes save() move the file aside first.
    const bool unreadableFileExists = !stored && file.failure != SafeFile::ReadFailure::missing;
    std::vector<FalseAlarm> alarms = stored ? std::move(*stored) : std::vector<FalseAlarm>{};

    // Trims to capacity − 1 before the push: with 1000 stored, one is erased and the new alarm
    // makes 1000 again; a longer list loses all its extra oldest entries at once.
    if (alarms.size() >= std::size_t(FalseAlarmLog::capacity))
        alarms.erase(alarms.begin(),
                     alarms.begin() + std::ptrdiff_t(alarms.size() - (FalseAlarmLog::capacity - 1)));
    alarms.push_back(alarm);

    // This runs on the writer queue with no caller to return to, so the failure is only logged.
    if (const auto failure = save(url, alarms, unreadableFileExists))
        log.error("could not save false alarm: %s", failure->description);
}

} // namespace

FalseAlarmLog::FalseAlarmLog(std::optional<QString> url, std::shared_ptr<platform::SerialQueue> writer)
    : m_url(url ? *url : QDir(appDataDirectory()).filePath(QStringLiteral("false-alarms.json"))),
      m_writer(std::move(writer))
{
}

// Reads on the caller's thread, not through the writer queue, so a record still queued is not yet
// seen.
std::optional<std::vector<FalseAlarm>> FalseAlarmLog::readAlarms() const
{
    const auto file = SafeFile::read(m_url, maxFileBytes);
    return file.bytes ? FalseAlarm::decodeList(*file.bytes) : std::nullopt;
}

void FalseAlarmLog::record(const FalseAlarm& alarm) const
{
    // The closure holds copies of the url and the alarm, so it does not depend on this object when
    // it runs later on the queue.
    write([url = m_url, alarm] { append(url, alarm); });
}

QFuture<void> FalseAlarmLog::clear() const
{
    // Shared so the promise lives on inside the queued closure after clear() returns.
    auto cleared = std::make_shared<QPromise<void>>();
    // The future is taken before write(): without a queue the closure runs and finishes the
    // promise inside write().
    QFuture<void> future = cleared->future();
    cleared->start();
    write([url = m_url, cleared] {
        QFile::remove(url);
        // Finished whether or not remove() succeeded.
        cleared->finish();
    });
    return future;
}

void FalseAlarmLog::write(std::function<void()> work) const
{
    if (m_writer)
        m_writer->dispatch(std::move(work));
    else
        work();
}

FalseAlarmLog::Stats FalseAlarmLog::stats(const std::vector<FalseAlarm>& alarms, const QDateTime& cutoff)
{
    Stats stats;
    std::map<QString, int> groups;
    std::vector<double> seconds;
    for (const FalseAlarm& alarm : alarms) {
        // Alarms exactly at the cutoff count; only earlier ones are skipped.
        if (alarm.at < cutoff)
            continue;
        ++stats.count;
        ++groups[alarm.trigger];
        seconds.push_back(alarm.secondsIntoGrace);
    }

    // The map hands the groups over in trigger order, so a stable sort by size keeps that order
    // among equal sizes.
    for (const auto& [trigger, count] : groups)
        stats.byTrigger.push_back({trigger, count});
    // Example: groups a:2, b:3, c:2 arrive as a, b, c and sort to b 3, a 2, c 2.
    std::stable_sort(
        stats.byTrigger.begin(), stats.byTrigger.end(),
        [](const Stats::TriggerCount& a, const Stats::TriggerCount& b) { return a.count > b.count; });

    std::sort(seconds.begin(), seconds.end());
    stats.medianSeconds = percentile(seconds, 0.5);
    stats.p90Seconds = percentile(seconds, 0.9);
    return stats;
}

QString formatSeconds(double seconds)
{
    // ICU carries the locale's narrow unit patterns ("2.3s", "2,3 s", "2.3秒"); Qt has none.
    UErrorCode status = U_ZERO_ERROR;
    // An unparsable tag falls back to the root locale; the status is reset because ICU calls do
    // nothing while it holds a failure.
    icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
    if (U_FAILURE(status)) {
        locale = icu::Locale::getRoot();
        status = U_ZERO_ERROR;
    }
    // One fixed fraction digit: 2.34 becomes 2.3 and 2 becomes 2.0, with the locale's narrow
    // seconds unit.
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(locale)
                                        .unit(icu::MeasureUnit::getSecond())
                                        .unitWidth(UNUM_UNIT_WIDTH_NARROW)
                                        .precision(icu::number::Precision::fixedFraction(1))
                                        .formatDouble(seconds, status)
                                        .toString(status);
    if (U_FAILURE(status))
        return QLocale().toString(seconds, 'f', 1) + QLatin1Char('s');
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace vellomar
