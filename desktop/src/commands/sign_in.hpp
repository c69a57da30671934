#pragma once
// The sign-in commands: login (server URL, access token, build root), p4_login (server URL and
// build root; the token comes from the server in exchange for a live Perforce login), resume
// (confirms the session held since start-up) and logout (forgets the token).
//
// A sign-in counts only once the server has answered the identity call with the new URL and
// token; only then are settings.json, config.json and desktop.json written, in that order,
// and the session replaced. Nothing is rolled back after a failed step. The Perforce ticket is
// never written, kept in the session, logged or put into an error text.
//
// None of them uses the operation slot; the network and `p4` run on the blocking pool, the
// saves on the worker. The session lock is held only to take the game and the checkouts and,
// in commit_login, from the replacement to the end of the save of desktop.json.
//
// Thread-safety: every function may run on any worker at once with the others; of two
// sign-ins at once the one that started later wins, whichever the server confirms first
// (the older one, confirmed last, fails and writes nothing).
//
// logout, the sign-out, is quick: it answers on the thread that delivers the call.

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "app/app_state.hpp"
#include "app/command_context.hpp"
#include "app/command_result.hpp"
#include "app/runtime.hpp"
#include "app/session.hpp"
#include "tavra/json.hpp"

namespace tavra::desktop {

// The arguments are read as records: an object with every key once, each a string (unknown
// keys skipped), or an array of the values in key order.

// The argument of login. Plain value; safe to copy between threads.
struct LoginRequest {
  std::string server;      // "server"
  std::string token;       // "token": used exactly as typed
  std::string build_root;  // "buildRoot"
  friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

// The argument of p4_login. Plain value.
struct P4LoginRequest {
  std::string server;      // "server"
  std::string build_root;  // "buildRoot"
  friend bool operator==(const P4LoginRequest&, const P4LoginRequest&) = default;
};

// The reply of login, p4_login and resume: the name the server reports and, when the sign-in
// holds for this run only, why the login could not be saved. Plain value.
struct LoginResult {
  std::string user;       // "user"
  std::string not_saved;  // "notSaved": empty when the login was saved (and always for resume)
  friend bool operator==(const LoginResult&, const LoginResult&) = default;
};

// The reply's text: {"user": …}, with "notSaved" after it only when the login could not be
// saved (a saved sign-in has nothing to explain).
std::string login_result_json(const LoginResult& result);

// What commit_login installed: the user name and, for a sign-in that holds for this run only,
// the save's error text. Plain value.
struct SignedIn {
  std::string user;
  std::string not_saved;
};

// The server URL rule: trimmed, then every "/" at its end removed ("  http://h// " -> "http://h";
// "http://h/ /" -> "http://h/ ").
std::string clean_server_url(std::string_view typed);

// Signs in with the typed server URL, token (used exactly as typed) and build root (trimmed;
// kept as typed in the session, saved absolute). Answers LoginResult as JSON.
// Fails with "session lock poisoned", "server URL, access token, and build root are
// required", the text rule's refusal of the cleaned server URL or the trimmed build root
// ("server URL contains a NUL character", "server URL is longer than 8192 bytes", "build root
// contains a NUL character", "build root is longer than 4096 bytes"), of the token ("access
// token contains a NUL character", "access token is longer than 8192 bytes"; no request
// sent), or commit_login's text.
asio::awaitable<CommandResult> login(CommandContext context, LoginRequest request);

// Signs in with a token that the server gives for a live Perforce login found on this machine.
// Fails with "server URL and build root are required", the text rule's refusal as for login
// (before `p4` runs), p4_login_job's text, "session lock
// poisoned" (the token just obtained is dropped), or commit_login's text.
asio::awaitable<CommandResult> p4_login(CommandContext context, P4LoginRequest request);

// Confirms the session's server URL and token with the identity call; writes and changes
// nothing. Fails with "session lock poisoned", "signed out" (no server URL or no token; no
// network call), or check_login's text.
asio::awaitable<CommandResult> resume(CommandContext context);

// Forgets the token, then saves config.json with the server and an empty token, then
// desktop.json, all under the session lock. Answers null. Blocks on: the session lock, the
// disk. Fails with "session lock poisoned" or a save's text (the token is already gone).
// What it changed in memory before a failing save stays changed. May be called from any thread.
CommandResult logout(const CommandContext& context);

// The identity call with copies of the session's server URL and token, on the blocking pool.
// The user name, or whoami_job's text (or the runtime's for a job that failed abnormally).
asio::awaitable<tl::expected<std::string, std::string>> check_login(Runtime& rt, Session session);

// Confirms `next` with check_login, saves its build root ("could not save build root: {}") and
// its login, then under the session lock installs it ("session lock poisoned") and saves
// desktop.json (that save's text, unprefixed; the session stays replaced). The game and
// checkouts installed are those of the live session at the replacement, so a game choice, a
// fetched or a deleted checkout made meanwhile by another command is kept. `ticket` is the
// sign-in's place in state.sign_ins: once confirmed, a sign-in older than one already let in
// to save fails with "a later sign-in replaced this one" and writes nothing, and the saves and
// replacements of two sign-ins never interleave.
// A login whose token cannot be protected (no Secret Service, a locked keyring) is signed in for
// this run only: config.json keeps the server with an empty token, as after a sign-out, and the
// token is never written in clear; SignedIn::not_saved says why. When config.json cannot be
// written at all the sign-in fails with "could not save login: {}".
asio::awaitable<tl::expected<SignedIn, std::string>> commit_login(Runtime& rt, Session next, AppState& state,
                                                                  std::uint64_t ticket);

// GET /whoami with the server URL and the token (sent even when empty): the user's name, or
// what to check followed by the client's text: "the server refused this token — http 401: ...",
// "no build server at {server} — http 404", "nothing answers at {server} — io: Connection
// refused ...", else the client's text alone. Blocks on the network; for the blocking pool.
tl::expected<std::string, std::string> whoami_job(const std::string& server, const std::string& token);

// Finds a live Perforce login (find_p4_ticket; its text unprefixed on failure) and exchanges
// it at POST /login/p4 for an access token ("p4 login against {server}: {client's text}", or
// "p4 login against {server}: access token is longer than 8192 bytes" and the like for a
// token that breaks the text rule).
// Blocks on `p4` and the network; for the blocking pool.
tl::expected<std::string, std::string> p4_login_job(const std::string& server);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::LoginRequest> {
  using T = tavra::desktop::LoginRequest;
  static constexpr std::string_view name = "LoginRequest";
  static constexpr auto fields =
      std::make_tuple(field("server", &T::server), field("token", &T::token), field("buildRoot", &T::build_root));
};

template <>
struct tavra::json::Record<tavra::desktop::P4LoginRequest> {
  using T = tavra::desktop::P4LoginRequest;
  static constexpr std::string_view name = "P4LoginRequest";
  static constexpr auto fields = std::make_tuple(field("server", &T::server), field("buildRoot", &T::build_root));
};

template <>
struct tavra::json::Record<tavra::desktop::LoginResult> {
  using T = tavra::desktop::LoginResult;
  static constexpr std::string_view name = "LoginResult";
  static constexpr auto fields = std::make_tuple(field("user", &T::user), field_or_default("notSaved", &T::not_saved));
};
