// A parsed identifier must print back to the lower-case form of its input.
#include <cctype>
#include <cstdlib>
#include <string>

#include "tavra/base/content_id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto id = tavra::id_from_hex(text);
  if (!id) return 0;
  std::string lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tavra::id_to_hex(*id) != lower) std::abort();
  auto again = tavra::id_from_hex(tavra::id_to_hex(*id));
  if (!again || *again != *id) std::abort();
  return 0;
}
