#pragma once

#include "alarm/FalseAlarm.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vellomar {

// The false-alarm file, "false-alarms.json": every false alarm, oldest first, at most the last
// 1000. A plain value with no cache: every operation reads or writes the file. Used from the
// main thread; its writes run in order on the writer queue, so a slow or stuck disk never holds
// up the caller (disarming records a false alarm).
class FalseAlarmLog {
public:
    // What the history window shows of the false alarms since a cutoff.
    struct Stats {
        struct TriggerCount {
            QString trigger;
            int count = 0;
            bool operator==(const TriggerCount&) const = default;
        };

        int count = 0;
        std::vector<TriggerCount> byTrigger; // count descending, then trigger ascending
        std::optional<double> medianSeconds; // nearest rank; absent when count is 0
        std::optional<double> p90Seconds;

        bool operator==(const Stats&) const = default;
    };

    static constexpr int capacity = 1000;
    // A file larger than this is not read: 1000 alarms take less than 100 KB.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    // The default file is "false-alarms.json" in the application data folder. Nothing is created
    // on disk. Without a writer queue, writes run at once on the caller's thread. Copies share
    // the queue.
    explicit FalseAlarmLog(std::optional<QString> url = std::nullopt,
                           std::shared_ptr<platform::SerialQueue> writer = nullptr);

    const QString& url() const { return m_url; }

    // Appends the alarm, dropping the oldest beyond the capacity; returns before the file is
    // written. Failures are logged, not returned. A file that exists but cannot be read (or is
    // not a regular file, or is too large) is moved aside to "<file>.corrupt" first.
    void record(const FalseAlarm& alarm) const;
    // Deletes the file after the records queued before; the future finishes once it is gone.
    // Any failure is ignored.
    QFuture<void> clear() const;
    // The alarms in the file; nothing when it is missing, cannot be read or does not decode.
    std::optional<std::vector<FalseAlarm>> readAlarms() const;

    // The statistics of the alarms at or after `cutoff`.
    static Stats stats(const std::vector<FalseAlarm>& alarms, const QDateTime& cutoff);

    bool operator==(const FalseAlarmLog&) const = default;

private:
    void write(std::function<void()> work) const;

    QString m_url;
    std::shared_ptr<platform::SerialQueue> m_writer;
};

// Seconds as the history window shows them: one fraction digit and the narrow unit, in the
// user's current locale ("2.3s" in English).
QString formatSeconds(double seconds);

} // namespace vellomar
