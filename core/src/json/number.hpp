#pragma once
// The reader's form of a number before it is checked against the wanted type.

#include <cstdint>

#include "tavra/json.hpp"

namespace tavra::json::detail {

// A number as read: kind unsigned_integer, signed_integer or floating.
struct Number {
  Value::Kind kind = Value::Kind::unsigned_integer;
  std::uint64_t uint_value = 0;
  std::int64_t int_value = 0;
  double float_value = 0;
};

}  // namespace tavra::json::detail
