#pragma once

#include "platform/Logger.h"
#include "support/Printers.h"

#include <QStringList>

#include <mutex>
#include <vector>

namespace vellomar::test {

// Captures every log line while it lives (in place of the system log).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<platform::LogRecord> records() const;
    // The messages of one category (all when empty), with every argument revealed.
    QStringList messages(const QString& category = {}) const;
    QStringList messages(const QString& category, platform::LogLevel level) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<platform::LogRecord> m_records;
};

} // namespace vellomar::test
