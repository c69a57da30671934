/*
 * Finds the user's home folder from the environment first, then from the password database entry
 * of the real user id.
 */
#include "tavra/platform/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavra::platform {

std::optional<std::filesystem::path> home_dir() {
  // USERPROFILE is checked before HOME, and an empty value counts as unset, so the next source is
  // tried.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::filesystem::path(v);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it sets no limit; 16384 bytes is used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace tavra::platform
