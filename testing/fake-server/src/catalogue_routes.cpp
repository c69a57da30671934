// Games, builds, streams with their history, the event feed, and the signed-in identity.

#include <charconv>

#include "server_state.hpp"

namespace tavra::testing {

namespace {

// Returns a copy of the query value, so a parameter given with an empty value still counts as
// present.
std::optional<std::string> param(const Params& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// An absent limit gives `fallback`; a malformed one is refused.
tl::expected<std::optional<std::uint32_t>, Reply> limit_param(const Params& params,
                                                             std::optional<std::uint32_t> fallback) {
  auto text = param(params, "limit");
  // An absent limit returns the fallback. get_builds passes nullopt, so no limit applies there.
  // History and events pass 50 and 100, which is why those callers can dereference the result
  // twice.
  if (!text) return fallback;
  std::uint32_t value = 0;
  // from_chars must consume the whole text. "12" gives 12, while "12x", "-1", an empty value and
  // anything above the uint32 range all get 400.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || text->empty())
    return tl::unexpected(text_reply(400, "invalid limit " + *text));
  return value;
}

bool is_lower_hex_id(const std::string& s) {
  // Accepts exactly 32 characters drawn from 0-9 and a-f; upper-case hex is refused.
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Reply saved_or_error(ServerState& state, Reply ok) {
  // The change is already in memory when persisting fails, so the 500 reply does not undo it.
  if (auto r = state.persist(); !r) return text_reply(500, r.error());
  return ok;
}

Reply get_builds(ServerState& state, const Call& call) {
  BuildFilter filter;
  filter.game = param(call.params, "game");
  filter.platform = param(call.params, "platform");
  filter.version = param(call.params, "version");
  // Without a limit parameter, every matching build is returned.
  auto limit = limit_param(call.params, std::nullopt);
  if (!limit) return limit.error();
  filter.limit = *limit;
  // Parameters are parsed before the lock is taken, so only the listing itself holds the mutex.
  std::lock_guard lock(state.mutex);
  return json_reply(json::write_compact(list_builds(state.catalogue, filter)));
}

Reply patch_build(ServerState& state, const Call& call, const std::string& id) {
  auto flags = read_record<BuildFlagsBody>(call.body);
  if (!flags) return text_reply(400, "bad body: " + flags.error().display());
  std::lock_guard lock(state.mutex);
  BuildInfo* build = find_build(state.catalogue, id);
  if (!build) return text_reply(404, "unknown build " + id);
  // Only the fields present in the body change, and detail lists them in a fixed order. Setting
  // broken to true plus a note gives "broken note <id>". An empty body still logs an event that
  // carries just the id.
  std::string detail;
  if (flags->broken) {
    build->broken = *flags->broken;
    detail += *flags->broken ? "broken " : "not broken ";
  }
  if (flags->pinned) {
    build->pinned = *flags->pinned;
    detail += *flags->pinned ? "pinned " : "unpinned ";
  }
  if (flags->note) {
    build->note = *flags->note;
    detail += "note ";
  }
  // The reply is built from the updated build before the event is added and the save runs.
  Reply ok = json_reply(json::write_compact(*build));
  state.catalogue.events.push_back(EventInfo{unix_now(), call.user, "flags", build->game, detail + id});
  return saved_or_error(state, std::move(ok));
}

Reply put_stream(ServerState& state, const Call& call, const std::string& name) {
  auto body = read_record<StreamAdvanceBody>(call.body);
  if (!body) return text_reply(400, "bad body: " + body.error().display());
  // The body, the id format and the required fields are checked before the lock. The build's
  // existence (404) and its game and platform (400) are checked under it.
  if (!is_lower_hex_id(body->build_id)) return text_reply(400, "bad build id " + body->build_id);
  if (body->game.empty() || body->platform.empty() || name.empty())
    return text_reply(400, "game, platform and stream name are required");
  std::lock_guard lock(state.mutex);
  const BuildInfo* build = find_build(state.catalogue, body->build_id);
  if (!build) return text_reply(404, "unknown build " + body->build_id);
  // A stream may only point at a build of the same game and platform as the body names.
  if (build->game != body->game || build->platform != body->platform)
    return text_reply(400, "build " + body->build_id + " is " + build->game + "/" + build->platform);
  advance_stream(state.catalogue, body->game, name, body->platform, body->build_id, call.user, unix_now());
  // The reply lists every stream of that game, not just the one that moved.
  return saved_or_error(state, json_reply(json::write_compact(list_streams(state.catalogue, body->game))));
}

Reply patch_stream(ServerState& state, const Call& call, const std::string& name) {
  auto body = read_record<StreamDescriptionBody>(call.body);
  if (!body) return text_reply(400, "bad body: " + body.error().display());
  std::lock_guard lock(state.mutex);
  // The game comes from the body and the name from the path; the reply is 404 when no platform has
  // that stream.
  if (!describe_stream(state.catalogue, body->game, name, body->description))
    return text_reply(404, "unknown stream " + name);
  return saved_or_error(state, json_reply(json::write_compact(list_streams(state.catalogue, body->game))));
}

Reply get_history(ServerState& state, const Call& call, const std::string& name) {
  auto game = param(call.params, "game");
  auto platform = param(call.params, "platform");
  if (!game || !platform) return text_reply(400, "game and platform are required");
  auto limit = limit_param(call.params, 50);
  if (!limit) return limit.error();
  std::lock_guard lock(state.mutex);
  // The exact game, name and platform must name an existing stream, otherwise the reply is 404
  // before any history is read.
  bool known = false;
  for (const auto& s : state.catalogue.streams)
    known = known || (s.game == *game && s.name == name && s.platform == *platform);
  if (!known) return text_reply(404, "unknown stream " + name);
  return json_reply(json::write_compact(list_history(state.catalogue, *game, name, *platform, **limit)));
}

Reply get_events(ServerState& state, const Call& call) {
  // Defaults to the last 100 events; with no game parameter the feed covers every game.
  auto limit = limit_param(call.params, 100);
  if (!limit) return limit.error();
  std::lock_guard lock(state.mutex);
  return json_reply(json::write_compact(list_events(state.catalogue, param(call.params, "game"), **limit)));
}

Reply method_not_allowed() { return text_reply(405, "method not allowed"); }

}  // namespace

Reply login_p4(ServerState& state, const std::string& body) {
  auto login = read_record<P4LoginBody>(body);
  if (!login) return text_reply(400, "bad body: " + login.error().display());
  // An empty configured p4 user turns this login off; otherwise both user and ticket must equal
  // the configured ones.
  if (state.p4_user.empty() || login->user != state.p4_user || login->ticket != state.p4_ticket) {
    Reply r = json_reply(R"({"error":"invalid Perforce login"})");
    r.status = 401;
    return r;
  }
  std::lock_guard lock(state.mutex);
  // Success registers the configured token for the configured user, so every successful login
  // hands out the same token.
  state.tokens[state.p4_token] = state.p4_user;
  return json_reply(json::write_compact(LoginReply{state.p4_user, state.p4_token, 86400}));
}

std::optional<Reply> route_catalogue(ServerState& state, const Call& call) {
  // Returns nullopt for paths it does not know, so the caller can answer 404; a known path with a
  // wrong method gets 405.
  const auto& s = call.segments;
  const auto& m = call.method;
  if (s.size() == 1) {
    if (s[0] == "games") {
      if (m != "GET") return method_not_allowed();
      std::lock_guard lock(state.mutex);
      return json_reply(json::write_compact(list_games(state.catalogue)));
    }
    if (s[0] == "builds") return m == "GET" ? get_builds(state, call) : method_not_allowed();
    if (s[0] == "streams") {
      if (m != "GET") return method_not_allowed();
      std::lock_guard lock(state.mutex);
      return json_reply(json::write_compact(list_streams(state.catalogue, param(call.params, "game"))));
    }
    if (s[0] == "events") return m == "GET" ? get_events(state, call) : method_not_allowed();
    // whoami only echoes the user resolved from the bearer token, so it needs no lock.
    if (s[0] == "whoami") return m == "GET" ? json_reply(json::write_compact(Whoami{call.user})) : method_not_allowed();
    return std::nullopt;
  }
  // The second segment is the build id for builds and the stream name for streams, already
  // percent-decoded by split_path.
  if (s.size() == 2 && s[0] == "builds") return m == "PATCH" ? patch_build(state, call, s[1]) : method_not_allowed();
  if (s.size() == 2 && s[0] == "streams") {
    if (m == "PUT") return put_stream(state, call, s[1]);
    if (m == "PATCH") return patch_stream(state, call, s[1]);
    return method_not_allowed();
  }
  if (s.size() == 3 && s[0] == "streams" && s[2] == "history")
    return m == "GET" ? get_history(state, call, s[1]) : method_not_allowed();
  return std::nullopt;
}

}  // namespace tavra::testing
