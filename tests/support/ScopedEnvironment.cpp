/*
 * Sets each given variable in the constructor after recording its prior value, and restores those
 * values in the destructor.
 */
#include "support/ScopedEnvironment.h"

#include <QtGlobal>

namespace vellomar::test {

ScopedEnvironment::ScopedEnvironment(const std::map<QByteArray, QByteArray>& variables)
{
    for (const auto& [name, value] : variables) {
        m_before.emplace(name, qEnvironmentVariableIsSet(name.constData())
                                   ? std::optional<QByteArray>(qgetenv(name.constData()))
                                   : std::nullopt);
        qputenv(name.constData(), value);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    // A variable that was unset before is removed again, not set to an empty value.
    for (const auto& [name, value] : m_before) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

} // namespace vellomar::test
