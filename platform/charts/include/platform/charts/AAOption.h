#pragma once

#include <optional>
#include <utility>

// Options of the chart records are declared through these macros, so that
// every option reads the same way:
//   record.name()          the value (const or mutable reference)
//   record.name(value)     sets it and answers the record, for chaining
// Setters keep the value category: on a temporary they answer a temporary, so
// `AATitle().text("Sin")` moves into its destination without a copy.

// The two chained setters of an option stored in `name##_`, which `store`
// writes.
#define AA_SETTERS(Self, Type, name, store) \
  Self& name(Type value)& {                 \
    store;                                  \
    return *this;                           \
  }                                         \
  Self&& name(Type value)&& {               \
    store;                                  \
    return std::move(*this);                \
  }

// An option that is absent until set (`name()` answers an std::optional).
// The setters emplace: assigning into an optional that may be empty makes
// GCC 12 see reads of members it never constructed.
#define AA_OPTIONAL(Self, Type, name)                         \
 public:                                                      \
  const std::optional<Type>& name() const { return name##_; } \
  std::optional<Type>& name() { return name##_; }             \
  AA_SETTERS(Self, Type, name, name##_.emplace(std::move(value))) \
                                                              \
 private:                                                     \
  std::optional<Type> name##_;

// An option that always has a value, starting at `initial`.
#define AA_VALUE(Self, Type, name, initial)    \
 public:                                       \
  const Type& name() const { return name##_; } \
  Type& name() { return name##_; }             \
  AA_SETTERS(Self, Type, name, name##_ = std::move(value)) \
                                               \
 private:                                      \
  Type name##_ = initial;
