/*
 * Expected failures travel as values: Result<T> holds either a T or a Failure carrying one
 * message, Result<void> (named Status) holds only an optional message, and TESK_TRY hands any
 * failure straight up to its caller. Callers test ok() before reading value() or error(). In
 * Result<T>, reading the side that is not held makes std::get throw std::bad_variant_access.
 */
#pragma once
// Expected failures are values: a Result holds either a value or the one sentence the user will read.

#include <string>
#include <utility>
#include <variant>

namespace tesk {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Index 0 is always the value and index 1 the failure. Building with in_place_index keeps this
  // unambiguous even when T itself could be built from a Failure.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // Moves the value out of an expiring Result. The Result is left holding a moved-from T.
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  // Returns a copy, so TESK_TRY can give it back as its own function's return value whatever that
  // function's Result type is.
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // A default-built Status is a success with an empty message, so error() on a success reads as
  // empty and never throws.
  Result(Failure failure) : failed_(true), message_(std::move(failure.message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return message_; }
  Failure failure() const { return Failure{message_}; }

 private:
  bool failed_ = false;
  std::string message_;
};

using Status = Result<void>;

}  // namespace tesk

// Returns the failure of an expression that yields a Result, otherwise continues.
#define TESK_TRY(expr)                                     \
  do {                                                     \
    auto&& tesk_try_result_ = (expr);                      \
    if (!tesk_try_result_.ok()) return tesk_try_result_.failure(); \
  } while (0)
