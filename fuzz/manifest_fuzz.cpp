// Any input that parses must encode back to exactly the same bytes.
#include <cstdlib>

#include "tavra/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  auto parsed = tavra::parse_manifest(in);
  if (!parsed) return 0;
  for (const auto& f : *parsed) {
    if (!tavra::is_safe_manifest_path(f.path)) std::abort();
  }
  const auto again = tavra::encode_manifest(*parsed);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
