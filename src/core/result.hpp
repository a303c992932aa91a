/*
 * Carries a value or an error text as a return value, with macros that return early on failure.
 * err and errf build an Error, which converts to a Result of any type, so the same return
 * statement fits functions with different value types. Callers check ok before they read a value
 * or an error; asserts catch a wrong order in debug builds. QM_TRY passes on the error of a step
 * whose value is not needed, and QM_TRY_ASSIGN also binds the value.
 */
#pragma once
// A value or one error text. Command bodies and everything under them return this;
// nothing throws across the command interface.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace quillmoor {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class... A>
Error errf(fmt::format_string<A...> f, A&&... a) {
  return Error{fmt::format(f, std::forward<A>(a)...)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  // Takes anything T can be built from. A string literal returned from a function yielding
  // Result<std::string> therefore becomes the value; an error has to go through err. T and Error
  // are excluded so that they keep to the constructors above.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error>>>
  Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const& {
    assert(!ok());
    return std::get<1>(v_).text;
  }
  std::string error() && {
    assert(!ok());
    return std::move(std::get<1>(v_).text);
  }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  // Index 0 is the value and index 1 the error; ok depends on this order.
  std::variant<T, Error> v_;
};

// There is no value to store, so a flag records success. A default-constructed object is a
// success, which is what "return {};" relies on.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error e) : error_(std::move(e.text)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const& {
    assert(!ok_);
    return error_;
  }
  std::string error() && { return std::move(error_); }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool ok_ = true;
};

}  // namespace quillmoor

// Propagate an error from an expression yielding a Result.
#define QM_TRY(expr)                                               \
  do {                                                             \
    auto&& qm_try_r_ = (expr);                                     \
    if (!qm_try_r_.ok()) return std::move(qm_try_r_).take_error(); \
  } while (0)

#define QM_CONCAT_INNER(a, b) a##b
// The extra level makes __LINE__ expand before the pasting, so uses on different lines get
// different temporaries.
#define QM_CONCAT(a, b) QM_CONCAT_INNER(a, b)
// Bind the value of a Result to `lhs`, or return its error.
#define QM_TRY_ASSIGN(lhs, expr) QM_TRY_ASSIGN_IMPL(QM_CONCAT(qm_try_v_, __LINE__), lhs, expr)
// Unlike QM_TRY this expands to bare statements, so that lhs can declare a variable in the
// caller's scope. It needs braces when used under an if.
#define QM_TRY_ASSIGN_IMPL(tmp, lhs, expr)           \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
