#pragma once

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

namespace vellomar::test {

// Thrown by awaitTask once it has failed the test: without the task's result the test cannot go
// on, and gtest ends it there.
class TaskNeverFinished : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
// On the heap and shared with the step that stores the result: when the task outlives awaitTask,
// that step still has somewhere to put it.
template <typename T> struct AwaitedTask {
    std::optional<T> result;
    QEventLoop* loop = nullptr;
};

template <typename T> QCoro::Task<> storeResult(QCoro::Task<T> task, std::shared_ptr<AwaitedTask<T>> awaited)
{
    awaited->result.emplace(co_await task);
    if (awaited->loop)
        awaited->loop->quit();
}
} // namespace detail

// Runs the event loop until `task` has finished and answers its result; unlike QCoro::waitFor,
// the result type needs no default value. A task that has not finished within `bound` of real
// time fails the test where awaitTask was called and ends it with TaskNeverFinished; the task is
// left where it stands, and if it ever finishes, its result goes nowhere.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(60),
            std::source_location where = std::source_location::current())
{
    const auto awaited = std::make_shared<detail::AwaitedTask<T>>();
    // Not kept: the step goes by itself once the task has finished.
    detail::storeResult(std::move(task), awaited);
    if (!awaited->result) {
        QEventLoop loop;
        QTimer::singleShot(bound, &loop, &QEventLoop::quit);
        awaited->loop = &loop;
        loop.exec();
        awaited->loop = nullptr;
    }
    if (!awaited->result) {
        const std::string why = "the task never finished within " +
                                QString::number(std::chrono::duration<double>(bound).count()).toStdString() +
                                " s";
        ADD_FAILURE_AT(where.file_name(), int(where.line())) << why;
        throw TaskNeverFinished(std::string(where.file_name()) + ':' + std::to_string(where.line()) + ": " +
                                why);
    }
    return std::move(*awaited->result);
}

} // namespace vellomar::test
