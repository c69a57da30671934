#pragma once
// The saved login (<home>/.tavra/config.json): the server and the access token, the token
// kept there only in protected form (see tavra/platform/token_protection.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "tavra/base/io_error.hpp"
#include "tavra/json.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct Login {
  std::string server;
  // In clear text in memory; protected in the file. Empty after a sign-out.
  std::string token;

  bool operator==(const Login&) const = default;
};

template <>
struct json::Record<Login> {
  static constexpr std::string_view name = "Login";
  static constexpr auto fields = std::make_tuple(field("server", &Login::server), field("token", &Login::token));
};

// The saved login with the token in clear text. A protected token is unprotected (none when
// that fails); a clear-text token is taken as it is. Empty values are returned unchanged.
// None when there is no home folder, the file cannot be read or parsed, or the server or the
// token breaks the text rule (text_rule.hpp: a NUL byte, more than max_server_url_bytes or
// max_access_token_bytes). Never fails.
std::optional<Login> load_login();

// Writes `login` with its token protected (an empty token is written empty, without asking
// the keyring), replacing the file whole with one of mode 0600 (save_settings_file of
// tavra/settings.hpp). Fails with "no home directory", the keyring's error (the file is then left
// untouched), or the system's error.
IoStatus save_login(const Login& login);

// The object form (both keys required, each once, strings; unknown keys skipped) or the
// array form ["<server>", "<token>"]. The token is returned as stored.
json::Result<Login> read_login_json(std::string_view text);

}  // namespace tavra
