/*
 * Carries either a success value or an error out of a function. A plain T or an Err converts
 * implicitly on return, and the caller checks has_value() before reaching for value() or error().
 * The void specialisation keeps a flag beside the error instead of a variant.
 */
#pragma once
// Errors as values: a small Result<T, E> until the standard one is available to us.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  // U may differ from E: Err{"text"} holds a const char* and becomes a std::string error here.
  template <class U>
  Result(Err<U> error) : storage_(std::in_place_index<1>, E(std::move(error.error))) {}  // NOLINT

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // With NDEBUG the assert vanishes, and std::get throws std::bad_variant_access on a failed
  // result.
  T& value() & { assert(has_value()); return std::get<0>(storage_); }
  const T& value() const& { assert(has_value()); return std::get<0>(storage_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(storage_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!has_value()); return std::get<1>(storage_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(storage_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(storage_)); }

 private:
  // Read by index, so T and E may be the same type.
  std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U>
  Result(Err<U> error) : error_(E(std::move(error.error))), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  // Exists on success too, so E must be default-constructible here.
  E error_{};
  bool failed_ = false;
};

}  // namespace qm
