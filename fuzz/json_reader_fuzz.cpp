// Arbitrary bytes read as a record, a list of records, a string list and a generic document.
// Whatever reads must write (compact and pretty) and read back to the same value; every
// failure must carry a position inside the input.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavra/json.hpp"

namespace {

struct Part {
  std::string name;
  std::uint32_t len = 0;
  friend bool operator==(const Part&, const Part&) = default;
};

struct Sample {
  std::string id;
  std::optional<std::string> note;
  std::uint64_t size = 0;
  std::int64_t at = 0;
  bool flag = false;
  std::vector<Part> parts;
  std::optional<std::vector<std::string>> tags;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

template <>
struct tavra::json::Record<Part> {
  static constexpr std::string_view name = "Part";
  static constexpr auto fields = std::make_tuple(field("name", &Part::name), field("len", &Part::len));
};

template <>
struct tavra::json::Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::make_tuple(
      field("id", &Sample::id), field("note", &Sample::note), field("size", &Sample::size), field("at", &Sample::at),
      field("flag", &Sample::flag), field_or_default("parts", &Sample::parts), field("tags", &Sample::tags));
};

namespace {

template <class T>
void check(std::string_view text) {
  auto r = tavra::json::read<T>(text);
  if (!r) {
    const auto& e = r.error();
    if (e.line == 0 || e.message.empty()) std::abort();
    if (e.line == 1 && e.column > text.size()) std::abort();
    return;
  }
  for (const std::string& again : {tavra::json::write_compact(*r), tavra::json::write_pretty(*r)}) {
    auto back = tavra::json::read<T>(again);
    if (!back || !(*back == *r)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<Sample>(text);
  check<std::vector<Sample>>(text);
  check<std::vector<std::string>>(text);
  check<tavra::json::Value>(text);
  return 0;
}
