#pragma once

#include <QByteArray>

#include <map>
#include <optional>

namespace vellomar::test {

// Sets environment variables for the life of the object, and puts back what was there before.
// What reads them when it is made (an HTTP client its proxies) is made after.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<QByteArray, QByteArray>& variables);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::map<QByteArray, std::optional<QByteArray>> m_before;
};

} // namespace vellomar::test
