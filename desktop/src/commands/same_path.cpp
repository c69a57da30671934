#include "commands/same_path.hpp"

namespace tavra::desktop {

namespace {

// The next non-empty component at or after `at`, advancing `at` past it; empty at the end.
std::string_view next_component(std::string_view path, std::size_t& at) {
  while (at < path.size() && path[at] == '/') ++at;
  const std::size_t start = at;
  while (at < path.size() && path[at] != '/') ++at;
  return path.substr(start, at - start);
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  std::size_t at_a = 0;
  std::size_t at_b = 0;
  for (;;) {
    const std::string_view ca = next_component(a, at_a);
    const std::string_view cb = next_component(b, at_b);
    if (ca != cb) return false;
    if (ca.empty()) return true;
  }
}

}  // namespace tavra::desktop
