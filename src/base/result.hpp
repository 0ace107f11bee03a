// The one result type: a value or a failure, and success or a failure.
//
// A failure is an error value from the caller's vocabulary (an enumeration
// such as the store's codes, or Error, a plain description) together with an
// optional context text that says where or why, for logs and tests; the
// context never changes what a caller decides.
//
// ZELK_TRY is the early return: `ZELK_TRY(status_expr);` returns the failure
// of a Status, `ZELK_TRY(name, expected_expr);` declares `name` holding the
// value or returns the failure.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelk {

// A failure described in words only.
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

// An error with its context text; converts to any Expected or Status of the
// same error type.
template <class E>
struct Failure {
    E error;
    std::string context;
};

template <class E>
Failure<E> fail(E error, std::string context = {}) {
    return Failure<E>{std::move(error), std::move(context)};
}

template <class T, class E = Error>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) : v_(std::in_place_index<1>, Failure<E>{std::move(error), {}}) {}
    Expected(Failure<E> failure) : v_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const E& error() const { return std::get<1>(v_).error; }
    const std::string& context() const { return std::get<1>(v_).context; }
    Failure<E> failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure<E>> v_;
};

// Success, or a failure, for work without a value.
template <class E = Error>
class [[nodiscard]] BasicStatus {
public:
    using error_type = E;

    BasicStatus() = default;
    BasicStatus(E error) : failure_(Failure<E>{std::move(error), {}}) {}
    BasicStatus(Failure<E> failure) : failure_(std::move(failure)) {}
    static BasicStatus success() { return {}; }

    bool ok() const { return !failure_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { return failure_->error; }
    const std::string& context() const { return failure_->context; }
    Failure<E> failure() const { return *failure_; }

private:
    std::optional<Failure<E>> failure_;
};

using Status = BasicStatus<Error>;

}  // namespace zelk

#define ZELK_TRY_CAT_(a, b) a##b
#define ZELK_TRY_CAT(a, b) ZELK_TRY_CAT_(a, b)
#define ZELK_TRY_STATUS_(expr)                    \
    do {                                          \
        auto&& zelk_try_status_ = (expr);         \
        if (!zelk_try_status_.ok()) return zelk_try_status_.failure(); \
    } while (0)
#define ZELK_TRY_VALUE_(var, expr)                                                  \
    auto ZELK_TRY_CAT(zelk_try_, __LINE__) = (expr);                                \
    if (!ZELK_TRY_CAT(zelk_try_, __LINE__).ok()) return ZELK_TRY_CAT(zelk_try_, __LINE__).failure(); \
    auto var = std::move(ZELK_TRY_CAT(zelk_try_, __LINE__)).value()
#define ZELK_TRY_PICK_(_1, _2, name, ...) name
#define ZELK_TRY(...) ZELK_TRY_PICK_(__VA_ARGS__, ZELK_TRY_VALUE_, ZELK_TRY_STATUS_)(__VA_ARGS__)
