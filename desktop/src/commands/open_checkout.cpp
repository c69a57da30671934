// open_checkout: a saved checkout shown in the file manager.

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "commands/storage.hpp"
#include "tavra/platform/open_folder.hpp"

namespace tavra::desktop {

namespace {

std::string open_failed_payload(const std::string& path, std::string message) {
  json::Value payload;
  payload.kind = json::Value::Kind::object;
  json::Value text;
  text.kind = json::Value::Kind::string;
  text.text = path;
  payload.members.push_back({"path", text});
  text.text = std::move(message);
  payload.members.push_back({"message", std::move(text)});
  return json::write_compact(payload);
}

// On a thread of its own: xdg-open can stay until the file manager it ran is closed, which must
// hold neither the thread that delivered the call nor a job thread that transfers need.
void tell_page_if_unanswered(std::shared_ptr<AppHandle> app, std::string path, UniqueFd end) {
  try {
    std::thread([app = std::move(app), path = std::move(path), end = std::move(end)] {
      if (auto shown = platform::folder_shown(end); !shown && app) {
        app->emit("open-failed", open_failed_payload(path, shown.error().display()));
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread to wait with: the folder may still open, there is only no word when it does not.
  }
}

}  // namespace

CommandResult open_checkout(const CommandContext& context, const std::string& path) {
  AppState& state = context.state;
  auto live = state.session.lock();
  if (!live) return tl::unexpected(std::string(session_lock_poisoned));
  bool managed = false;
  for (const LocalTarget& t : live->targets) managed = managed || t.path == path;
  if (!managed) return tl::unexpected(std::string("unknown managed checkout"));
  auto opened = platform::open_folder(std::filesystem::path(std::string(path)));
  if (!opened) return tl::unexpected(opened.error().display());
  tell_page_if_unanswered(context.app, path, std::move(*opened));
  return std::string("null");
}

}  // namespace tavra::desktop
