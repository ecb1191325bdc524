#pragma once
// The studio's one error idiom: an operation answers with its value or an `Error`, a stable code
// and a detail. The window picks the user's text from the code (through L10n, key
// "error.<code>"); the detail goes to the log and is never shown or branched on.

#include <string>
#include <utility>
#include <variant>

namespace korvessa {

struct Error {
    std::string code;    // stable and dotted, e.g. "camera.noService"
    std::string detail;  // for the log only
    bool operator==(const Error&) const = default;
};

template <typename T>
class Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const { return state_.index() == 0; }
    explicit operator bool() const { return hasValue(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> state_;
};

// An operation with no value: success, or the error.
template <>
class Expected<void> {
public:
    Expected() = default;
    Expected(Error error) : error_(std::move(error)), failed_(true) {}
    bool hasValue() const { return !failed_; }
    explicit operator bool() const { return hasValue(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

} // namespace korvessa
