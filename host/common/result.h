/*
 * Holds either a value or a Failure with its error text. fail() builds the Failure, which converts
 * implicitly into any Result<T>, so a function can return either its value or fail("...")
 * directly. Result<void> keeps only a flag and the text, and [[nodiscard]] makes the compiler warn
 * when a returned Result is ignored.
 */
#pragma once
// A value or the plain error text of a failed operation.

#include <string>
#include <utility>
#include <variant>

namespace kestrolin {

struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(Failure failure) : v_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // value() and error() use std::get, which throws std::bad_variant_access on the wrong
  // alternative, so check ok() first.
  const T& value() const& { return std::get<0>(v_); }
  // This rvalue overload moves the value out, as in std::move(r).value().
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), error_(std::move(failure.text)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace kestrolin
