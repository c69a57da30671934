#include "commands/sign_in.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/desktop_prefs.hpp"
#include "commands/connection_words.hpp"
#include "commands/p4_ticket.hpp"
#include "tavra/remote.hpp"
#include "tavra/saved_login.hpp"
#include "tavra/settings.hpp"
#include "tavra/text_rule.hpp"
#include "tavra/base/white_space.hpp"

namespace tavra::desktop {

namespace {

using Text = tl::expected<std::string, std::string>;

tl::unexpected<std::string> failure(std::string_view text) { return tl::unexpected(std::string(text)); }

// A new session from the sign-in's fields and the current game and checkouts; fails only
// when the session lock is poisoned.
tl::expected<Session, std::string> next_session(AppState& state, std::string server, std::string token,
                                                std::string build_root) {
  auto live = state.session.lock();
  if (!live) return failure(session_lock_poisoned);
  return Session{std::move(server), std::move(token), std::move(build_root), live->game, live->targets};
}

// The text rule for the two typed fields that are kept and saved.
std::optional<std::string> broken_field(std::string_view server, std::string_view build_root) {
  if (auto broken = text_rule_error("server URL", server, max_server_url_bytes)) return broken;
  return text_rule_error("build root", build_root, max_build_root_bytes);
}

// A failed identity call in words that say what to check, the client's own text after them.
std::string identity_failure(const std::string& server, const IoError& err) {
  const std::string& raw = err.display();
  if (err.http_status == 401 || err.http_status == 403) return "the server refused this token — " + raw;
  if (err.http_status == 404) return "no build server at " + server + " — " + raw;
  return connection_words(server, err);
}

}  // namespace

std::string login_result_json(const LoginResult& result) {
  const auto text = [](std::string value) {
    json::Value v;
    v.kind = json::Value::Kind::string;
    v.text = std::move(value);
    return v;
  };
  json::Value reply;
  reply.kind = json::Value::Kind::object;
  reply.members.push_back({"user", text(result.user)});
  if (!result.not_saved.empty()) reply.members.push_back({"notSaved", text(result.not_saved)});
  return json::write_compact(reply);
}

std::string clean_server_url(std::string_view typed) {
  std::string_view server = trim_white_space(typed);
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

tl::expected<std::string, std::string> whoami_job(const std::string& server, const std::string& token) {
  const Remote remote(server, std::optional<std::string>(token));
  IoResult<Whoami> who = remote.whoami();
  if (!who) return failure(identity_failure(server, who.error()));
  return std::move(who->name);
}

tl::expected<std::string, std::string> p4_login_job(const std::string& server) {
  IoResult<P4Ticket> found = find_p4_ticket();
  if (!found) return failure(found.error().display());
  const Remote remote(server, std::nullopt);
  IoResult<LoginReply> reply = remote.login_p4(found->user, found->ticket);
  if (!reply) return failure("p4 login against " + server + ": " + reply.error().display());
  // The token goes into every later request's header and into config.json.
  if (auto broken = text_rule_error("access token", reply->token, max_access_token_bytes)) {
    return failure("p4 login against " + server + ": " + *broken);
  }
  return std::move(reply->token);
}

asio::awaitable<Text> check_login(Runtime& rt, Session session) {
  auto call = [server = std::move(session.server), token = std::move(session.token)] {
    return whoami_job(server, token);
  };
  Text user = co_await rt.run_blocking(std::move(call));
  co_return user;
}

asio::awaitable<tl::expected<SignedIn, std::string>> commit_login(Runtime& rt, Session next, AppState& state,
                                                                  std::uint64_t ticket) {
  Text user = co_await check_login(rt, next);
  if (!user) co_return failure(user.error());
  // Held to the end: the saves and the replacement of two sign-ins never interleave.
  const std::unique_lock installing = state.sign_ins.begin_install(ticket);
  if (!installing) co_return failure("a later sign-in replaced this one");
  if (IoStatus saved = save_build_root(next.build_root); !saved) {
    co_return failure("could not save build root: " + saved.error().display());
  }
  std::string not_saved;
  if (IoStatus saved = save_login(Login{next.server, next.token}); !saved) {
    // The token could not be protected, or the file not written. The first still signs in for
    // this run: the saved login keeps only the server, so the next start asks again rather than
    // resuming an older sign-in, and the token is never written in clear.
    if (!save_login(Login{next.server, std::string()})) {
      co_return failure("could not save login: " + saved.error().display());
    }
    not_saved = saved.error().display();
  }
  auto live = state.session.lock();
  if (!live) co_return failure(session_lock_poisoned);
  // Another command may have chosen a game or recorded or deleted a checkout since the caller
  // took them; the live values are the ones to carry over.
  next.game = std::move(live->game);
  next.targets = std::move(live->targets);
  *live = std::move(next);
  if (auto saved = save_desktop_prefs(*live); !saved) co_return failure(saved.error());
  co_return SignedIn{std::move(*user), std::move(not_saved)};
}

asio::awaitable<CommandResult> login(CommandContext context, LoginRequest request) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  const std::uint64_t ticket = state.sign_ins.start();
  std::string server = clean_server_url(request.server);
  std::string build_root(trim_white_space(request.build_root));
  auto next = next_session(state, std::move(server), std::move(request.token), std::move(build_root));
  if (!next) co_return failure(next.error());
  if (next->server.empty() || next->token.empty() || next->build_root.empty()) {
    co_return failure("server URL, access token, and build root are required");
  }
  if (auto broken = broken_field(next->server, next->build_root)) co_return failure(*broken);
  if (auto broken = text_rule_error("access token", next->token, max_access_token_bytes)) co_return failure(*broken);
  auto signed_in = co_await commit_login(rt, std::move(*next), state, ticket);
  if (!signed_in) co_return failure(signed_in.error());
  co_return login_result_json(LoginResult{std::move(signed_in->user), std::move(signed_in->not_saved)});
}

asio::awaitable<CommandResult> p4_login(CommandContext context, P4LoginRequest request) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  const std::uint64_t ticket = state.sign_ins.start();
  std::string server = clean_server_url(request.server);
  std::string build_root(trim_white_space(request.build_root));
  if (build_root.empty() || server.empty()) co_return failure("server URL and build root are required");
  if (auto broken = broken_field(server, build_root)) co_return failure(*broken);
  auto exchange = [server] { return p4_login_job(server); };
  Text token = co_await rt.run_blocking(std::move(exchange));
  if (!token) co_return failure(token.error());
  // An empty token from the server is not refused here: the identity call judges it.
  auto next = next_session(state, std::move(server), std::move(*token), std::move(build_root));
  if (!next) co_return failure(next.error());
  auto signed_in = co_await commit_login(rt, std::move(*next), state, ticket);
  if (!signed_in) co_return failure(signed_in.error());
  co_return login_result_json(LoginResult{std::move(signed_in->user), std::move(signed_in->not_saved)});
}

asio::awaitable<CommandResult> resume(CommandContext context) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  auto copy = copy_session(state);
  if (!copy) co_return failure(copy.error());
  if (copy->server.empty() || copy->token.empty()) co_return failure("signed out");
  Text user = co_await check_login(rt, std::move(*copy));
  if (!user) co_return failure(user.error());
  co_return login_result_json(LoginResult{std::move(*user), std::string()});
}

CommandResult logout(const CommandContext& context) {
  AppState& state = context.state;
  auto live = state.session.lock();
  if (!live) return failure(session_lock_poisoned);
  live->token.clear();
  if (auto saved = save_login(Login{live->server, ""}); !saved) return tl::unexpected(saved.error().display());
  if (auto saved = save_desktop_prefs(*live); !saved) return tl::unexpected(saved.error());
  return std::string("null");
}

}  // namespace tavra::desktop
