#pragma once

// Result<T>: the value of an operation or the Error that stopped it. No exception crosses the
// library's interface; callers test ok() or pass the error up with VTRY / VTRY_ASSIGN.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmar_core/error.hpp"

namespace velmar_core {

template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(error::Error err) : state_(std::in_place_index<1>, std::move(err)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, error::Error> && !std::is_same_v<std::decay_t<U>, T>)
        Result(U&& value)
        : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const error::Error& error() const& {
        assert(!ok());
        return std::get<1>(state_);
    }
    error::Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(state_));
    }

    T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

private:
    std::variant<T, error::Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(error::Error err) : err_(std::move(err)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }

    const error::Error& error() const& {
        assert(!ok());
        return err_;
    }
    error::Error&& error() && {
        assert(!ok());
        return std::move(err_);
    }

private:
    error::Error err_ = error::Error::message({});
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace velmar_core

#define VELMAR_CONCAT_INNER(a, b) a##b
#define VELMAR_CONCAT(a, b) VELMAR_CONCAT_INNER(a, b)

// Passes the error of `expr` up to the caller; the value, if any, is dropped.
#define VTRY(expr)                                                                  \
    do {                                                                            \
        auto&& velmar_try_result_ = (expr);                                         \
        if (!velmar_try_result_.ok()) return std::move(velmar_try_result_).error(); \
    } while (0)

// Declares or assigns `lhs` from the value of `expr`, or passes its error up.
#define VTRY_ASSIGN(lhs, expr) VTRY_ASSIGN_IMPL(VELMAR_CONCAT(velmar_try_, __LINE__), lhs, expr)
#define VTRY_ASSIGN_IMPL(tmp, lhs, expr)          \
    auto tmp = (expr);                            \
    if (!tmp.ok()) return std::move(tmp).error(); \
    lhs = std::move(tmp).value()
