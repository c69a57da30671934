/*
 * Picks the store root: the TAVRA_STORE environment variable when set, else .tavra in the home
 * folder, else none.
 */
#include <cstdlib>

#include "tavra/platform/home.hpp"
#include "tavra/settings.hpp"

namespace tavra {

std::optional<std::filesystem::path> store_root() {
  if (const char* v = std::getenv("TAVRA_STORE"); v != nullptr) return std::filesystem::path(v);
  if (auto home = platform::home_dir()) return *home / ".tavra";
  return std::nullopt;
}

}  // namespace tavra
