#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace vellomar::platform {

// The error codes of the cloud database, numbered as the hosted service numbers them, so the
// retry rule and the readers can match on the numbers they know. A back end may answer any
// other code as well: the enumeration has a fixed underlying type and holds every int.
enum class CloudErrorCode : int {
    internalError = 1,
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    notAuthenticated = 9,
    unknownItem = 11,
    invalidArguments = 12,
    assetFileNotFound = 16,
    zoneBusy = 23,
};

// A failure of one record or of a whole call.
struct CloudError {
    CloudErrorCode code = CloudErrorCode::internalError;
    QString description;                     // localized, for the log
    std::optional<double> retryAfterSeconds; // the delay the service suggests before trying again

    int rawCode() const { return int(code); }
    bool operator==(const CloudError&) const = default;
};

// The answer of a cloud call: a value, or one error for the whole call.
template <typename T> class CloudResult {
public:
    CloudResult(T value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    CloudResult(CloudError error) : m_outcome(std::in_place_index<1>, std::move(error)) {}

    bool isOk() const { return m_outcome.index() == 0; }
    const T& value() const { return std::get<0>(m_outcome); }
    T& value() { return std::get<0>(m_outcome); }
    const CloudError& error() const { return std::get<1>(m_outcome); }

private:
    std::variant<T, CloudError> m_outcome;
};

} // namespace vellomar::platform
