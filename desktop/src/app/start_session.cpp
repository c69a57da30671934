#include "app/start_session.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop_prefs.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/saved_login.hpp"
#include "tavra/settings.hpp"
#include "tavra/text_rule.hpp"

namespace tavra::desktop {

namespace {

// The variable's value when it is set and valid UTF-8.
const char* unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return nullptr;
  return value;
}

// The variable's value, taken out of the environment so that no program started later
// inherits it.
std::optional<std::string> take_env(const char* name) {
  std::optional<std::string> value;
  if (const char* text = std::getenv(name)) value = text;
  ::unsetenv(name);
  return value;
}

}  // namespace

Session load_start_session() {
  // The token goes whichever source decides the sign-in: it is a secret of this program, not of
  // the file manager, p4 or the web engine's processes.
  const std::optional<std::string> env_token = take_env("TAVRA_TOKEN");
  Session session;
  DesktopPrefs prefs = load_desktop_prefs();
  if (!text_rule_error("game name", prefs.game, max_game_name_bytes)) session.game = std::move(prefs.game);
  // A recorded path with a NUL would reach the file system cut short: no checkout lies there.
  std::erase_if(prefs.targets, [](const LocalTarget& t) { return t.path.find('\0') != std::string::npos; });
  session.targets = std::move(prefs.targets);

  if (const char* server = unicode_env("TAVRA_SERVER")) {
    session.server = server;
    if (env_token && is_valid_utf8(*env_token) &&
        !text_rule_error("access token", *env_token, max_access_token_bytes)) {
      session.token = *env_token;
    }
  } else if (auto login = load_login()) {
    session.server = std::move(login->server);
    session.token = std::move(login->token);
  }

  if (auto root = load_build_root()) session.build_root = utf8_lossy(root->native());
  return session;
}

}  // namespace tavra::desktop
