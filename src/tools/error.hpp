#pragma once
// Errors are values: an outermost message over an optional cause. Only the
// outermost message is ever shown to a user or stored in a file; the causes
// travel along for debugging and tests.

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace vellix::tools {

class ErrorChain {
 public:
  // An error that is just a message (no cause).
  explicit ErrorChain(std::string message) : message_(std::move(message)) {}

  // An operating-system error; its outermost message is the system's own text.
  static ErrorChain from_os(std::error_code code);
  // The current errno as an operating-system error.
  static ErrorChain from_errno(int err);

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const ErrorChain* cause() const { return cause_.get(); }
  // Set when this link of the chain is an operating-system error.
  const std::optional<std::error_code>& os_error() const { return os_error_; }

  // Every message from the outermost inwards, joined by ": " (for logs and tests only).
  std::string describe_chain() const;

 private:
  friend ErrorChain with_context(ErrorChain error, std::string message);
  std::string message_;
  std::optional<std::error_code> os_error_;
  std::shared_ptr<const ErrorChain> cause_;
};

// A new outermost message over `error`, which becomes its cause.
ErrorChain with_context(ErrorChain error, std::string message);

// Success with a value, or an ErrorChain.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(ErrorChain error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const ErrorChain& error() const& { return std::get<1>(v_); }
  ErrorChain&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, ErrorChain> v_;
};

// Success without a value, or an ErrorChain.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(ErrorChain error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const ErrorChain& error() const& { return *error_; }
  ErrorChain&& error() && { return std::move(*error_); }

 private:
  std::optional<ErrorChain> error_;
};

using Status = Result<void>;

}  // namespace vellix::tools
