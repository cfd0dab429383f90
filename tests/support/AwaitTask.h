#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace vellomar::test {

namespace detail {
template <typename T> QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T>* result)
{
    result->emplace(co_await task);
}
} // namespace detail

// Runs the event loop until `task` has finished and answers its result; unlike QCoro::waitFor,
// the result type needs no default value.
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> result;
    QCoro::waitFor(detail::storeResult(std::move(task), &result));
    return std::move(*result);
}

} // namespace vellomar::test
