#include "app/start_session.hpp"

#include <cstdlib>
#include <string>
#include <vector>
#include <string_view>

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

}  // namespace

Session load_start_session() {
  Session session;
  DesktopPrefs prefs = load_desktop_prefs();
  if (!text_rule_error("game name", prefs.game, max_game_name_bytes)) session.game = std::move(prefs.game);
  // A recorded path with a NUL would reach the file system cut short: no checkout lies there.
  std::erase_if(prefs.targets, [](const LocalTarget& t) { return t.path.find('\0') != std::string::npos; });
  session.targets = std::move(prefs.targets);

  if (const char* server = unicode_env("TAVRA_SERVER")) {
    session.server = server;
    const char* token = unicode_env("TAVRA_TOKEN");
    if (token != nullptr && !text_rule_error("access token", token, max_access_token_bytes)) session.token = token;
  } else if (auto login = load_login()) {
    session.server = std::move(login->server);
    session.token = std::move(login->token);
  }

  if (auto root = load_build_root()) session.build_root = utf8_lossy(root->native());
  return session;
}

}  // namespace tavra::desktop
