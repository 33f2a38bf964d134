#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace tw::test {

namespace detail {

struct Outcome {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, Outcome* outcome, std::optional<T>* result) {
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}

inline QCoro::Task<void> drive(QCoro::Task<void> task, Outcome* outcome) {
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}

} // namespace detail

// Runs a coroutine to its end on a local event loop and rethrows its failure
// (QCoro::waitFor of QCoro 0.8 hangs on a coroutine that throws).
template <typename T>
T run(QCoro::Task<T> task) {
    detail::Outcome outcome;
    if constexpr (std::is_void_v<T>) {
        auto driver = detail::drive(std::move(task), &outcome);
        if (!outcome.done) {
            outcome.loop.exec();
        }
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
    } else {
        std::optional<T> result;
        auto driver = detail::drive(std::move(task), &outcome, &result);
        if (!outcome.done) {
            outcome.loop.exec();
        }
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        return std::move(*result);
    }
}

// The error text of a coroutine that fails, or "" when it succeeds.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
    try {
        run(std::move(task));
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace tw::test
