/*
 * Points the logger's sink at a vector guarded by a mutex while the capture lives, and sets an
 * empty sink when it is destroyed; queries copy the vector under the lock and filter the copy.
 */
#include "support/LogCapture.h"

namespace vellomar::test {

LogCapture::LogCapture()
{
    // The sink captures this, so the capture must outlive every log call up to its destructor.
    platform::Logger::setSink([this](const platform::LogRecord& record) {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    });
}

LogCapture::~LogCapture()
{
    platform::Logger::setSink({});
}

std::vector<platform::LogRecord> LogCapture::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

QStringList LogCapture::messages(const QString& category) const
{
    QStringList out;
    // records() copies under the lock, so the filtering runs without holding it.
    for (const auto& record : records()) {
        // An empty category matches every record.
        if (category.isEmpty() || record.category == category)
            out << record.revealedMessage;
    }
    return out;
}

QStringList LogCapture::messages(const QString& category, platform::LogLevel level) const
{
    QStringList out;
    for (const auto& record : records()) {
        if ((category.isEmpty() || record.category == category) && record.level == level)
            out << record.revealedMessage;
    }
    return out;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

} // namespace vellomar::test
