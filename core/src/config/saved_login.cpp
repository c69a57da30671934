#include "tavra/saved_login.hpp"

#include "settings_folder.hpp"
#include "tavra/platform/token_protection.hpp"
#include "tavra/settings.hpp"
#include "tavra/text_rule.hpp"

namespace tavra {

json::Result<Login> read_login_json(std::string_view text) { return json::read<Login>(text); }

std::optional<Login> load_login() {
  auto path = config_path();
  if (!path) return std::nullopt;
  auto text = config_detail::read_whole(*path);
  if (!text) return std::nullopt;
  auto login = read_login_json(*text);
  if (!login) return std::nullopt;
  if (text_rule_error("server URL", login->server, max_server_url_bytes)) return std::nullopt;
  // A clear-text token comes back unchanged and is protected at the next save.
  auto clear = platform::unprotect_token(login->token);
  if (!clear) return std::nullopt;
  if (text_rule_error("access token", *clear, max_access_token_bytes)) return std::nullopt;
  login->token = std::move(*clear);
  return std::move(*login);
}

IoStatus save_login(const Login& login) {
  auto path = config_path();
  if (!path) return fail_other("no home directory");
  const std::filesystem::path folder = path->parent_path();
  if (auto made = config_detail::create_folder(folder); !made) return made;
  Login stored{login.server, std::string()};
  if (!login.token.empty()) {
    // Serialises the first creation of the keyring key between processes of this user.
    auto protected_token = platform::protect_token(login.token, folder / "token-key.lock");
    if (!protected_token) return fail(protected_token.error());
    stored.token = std::move(*protected_token);
  }
  // Owner-only: the file names the user's server and holds the sealed token.
  return save_settings_file(*path, json::write_pretty(stored), 0600);
}

}  // namespace tavra
