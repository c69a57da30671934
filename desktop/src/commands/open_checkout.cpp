// open_checkout: a saved checkout shown in the file manager.

#include <filesystem>
#include <string>

#include "commands/storage.hpp"
#include "tavra/platform/open_folder.hpp"

namespace tavra::desktop {

CommandResult open_checkout(const CommandContext& context, const std::string& path) {
  AppState& state = context.state;
  auto live = state.session.lock();
  if (!live) return tl::unexpected(std::string(session_lock_poisoned));
  bool managed = false;
  for (const LocalTarget& t : live->targets) managed = managed || t.path == path;
  if (!managed) return tl::unexpected(std::string("unknown managed checkout"));
  if (auto opened = platform::open_folder(std::filesystem::path(std::string(path))); !opened) {
    return tl::unexpected(opened.error().display());
  }
  return std::string("null");
}

}  // namespace tavra::desktop
