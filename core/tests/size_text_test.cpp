#include "tavra/base/size_text.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tavra {
namespace {

TEST(FmtBytes, UnitsBoundariesAndTiesToEven) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1280, "1.2 KiB"},  // 1.25: tie to even
      {1792, "1.8 KiB"},  // 1.75: tie to even
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {1073741823, "1024.0 MiB"},
      {1073741824, "1.00 GiB"},
      {1207959552, "1.12 GiB"},  // 1.125: tie to even
      {1476395008, "1.38 GiB"},  // 1.375: tie to even, upwards
      {UINT64_MAX, "17179869184.00 GiB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(fmt_bytes(n), text) << n;
}

}  // namespace
}  // namespace tavra
