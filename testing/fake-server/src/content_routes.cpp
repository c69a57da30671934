// Manifests, chunks and the presence list: everything is checked against its identifier.

#include <algorithm>
#include <unordered_set>

#include "server_state.hpp"
#include "tavra/manifest.hpp"

namespace tavra::testing {

namespace {

// A byte view of the string made without copying; it is valid only while the string lives.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<ContentId> path_id(const std::string& text) {
  // Only the form the client writes: 32 lower-case hex characters.
  if (text.size() != 32 || !std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return std::nullopt;
  // id_from_hex may still refuse the text; any failure gives nullopt, and the route then answers
  // 400.
  auto id = id_from_hex(text);
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::string> param(const Params& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

Reply refuse(const Refusal& r) { return text_reply(r.status, r.text); }

Reply get_chunk(ServerState& state, const ContentId& id) {
  // Objects were checked on the way in and are written whole, so they are served as they are.
  std::filesystem::path path = state.store.object_path(id);
  std::error_code ec;
  // A missing object makes file_size report an error, which becomes a 404; the size found here is
  // what the reply announces.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return text_reply(404, "unknown chunk " + id_to_hex(id));
  return file_reply(std::move(path), size);
}

Reply get_manifest(ServerState& state, const ContentId& id) {
  std::error_code ec;
  // A missing manifest gets 404, while one that is present but cannot be loaded gets 500.
  if (!std::filesystem::exists(state.store.manifest_path(id), ec)) return text_reply(404, "unknown build " + id_to_hex(id));
  auto manifest = state.store.load_manifest(id);
  if (!manifest) return text_reply(500, "manifest " + id_to_hex(id) + ": " + manifest.error().display());
  auto bytes = encode_manifest(*manifest);  // canonical, so the same bytes as uploaded
  return bytes_reply(std::string(bytes.begin(), bytes.end()));
}

Reply put_manifest(ServerState& state, const ContentId& id, const Call& call) {
  PublishData data;
  auto game = param(call.params, "game");
  auto platform = param(call.params, "platform");
  // game and platform must be present and non-empty; version, rev and config stay optional.
  if (!game || !platform || game->empty() || platform->empty())
    return text_reply(400, "game and platform are required");
  data.game = *game;
  data.platform = *platform;
  data.version = param(call.params, "version");
  data.rev = param(call.params, "rev");
  data.config = param(call.params, "config");
  auto build = accept_manifest(state, id, as_bytes(call.body), data, call.user, unix_now());
  if (!build) return refuse(build.error());
  return json_reply(json::write_compact(*build));
}

Reply have(ServerState& state, const std::string& body) {
  // The body is a flat run of 16-byte identifiers. The reply holds those the store lacks, each
  // once, in request order. For ids A, B, A with only B stored, the reply is A's 16 bytes.
  if (body.size() % 16 != 0) return text_reply(400, "the body must be a list of 16-byte identifiers");
  std::string absent;
  std::unordered_set<ContentId> listed;
  for (std::size_t at = 0; at < body.size(); at += 16) {
    ContentId id;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(body.data()) + at, 16, id.bytes.begin());
    // Stored ids are skipped before the insert, so the set only records absent ones and catches
    // their repeats.
    if (state.store.has_chunk(id) || !listed.insert(id).second) continue;
    absent.append(body, at, 16);
  }
  return bytes_reply(std::move(absent));
}

}  // namespace

tl::expected<ContentId, Refusal> accept_chunk(ServerState& state, const ContentId& id,
                                              std::span<const std::uint8_t> bytes) {
  // The chunk's bytes must hash to the given id, otherwise the reply is 400 and nothing is stored.
  if (content_id_of(bytes) != id) return tl::unexpected(Refusal{400, "chunk does not match its id " + id_to_hex(id)});
  auto put = state.store.put_chunk(id, bytes);
  if (!put) return tl::unexpected(Refusal{500, "storing chunk " + id_to_hex(id) + ": " + put.error().display()});
  return id;
}

tl::expected<BuildInfo, Refusal> accept_manifest(ServerState& state, const ContentId& id,
                                                 std::span<const std::uint8_t> bytes, const PublishData& data,
                                                 const std::string& user, std::int64_t created_at) {
  const std::string hex = id_to_hex(id);
  // The same identity check as for chunks, after which the bytes must also parse as a manifest.
  if (content_id_of(bytes) != id) return tl::unexpected(Refusal{400, "manifest does not match its id " + hex});
  auto manifest = parse_manifest(bytes);
  if (!manifest) return tl::unexpected(Refusal{400, "bad manifest: " + manifest.error().display()});

  BuildInfo build;
  build.id = hex;
  build.game = data.game;
  build.platform = data.platform;
  build.version = data.version;
  build.rev = data.rev;
  build.config = data.config;
  build.uploaded_by = user;
  build.created_at = created_at;
  // size counts every chunk reference, repeats included, while chunks counts distinct ids. Files
  // holding X(100), Y(50) and X(100) give size 250 and chunks 2. Each missing chunk is counted
  // once, and the first one found is named in the refusal.
  std::unordered_set<ContentId> unique;
  std::size_t missing = 0;
  std::string first_missing;
  for (const auto& file : *manifest) {
    for (const auto& chunk : file.chunks) {
      build.size += chunk.len;
      if (!unique.insert(chunk.id).second) continue;
      if (!state.store.has_chunk(chunk.id)) {
        if (missing++ == 0) first_missing = id_to_hex(chunk.id);
      }
    }
  }
  build.files = manifest->size();
  build.chunks = unique.size();
  // A manifest is refused unless every chunk it refers to is already stored, so a catalogued build
  // never lists chunks the store lacks.
  if (missing > 0)
    return tl::unexpected(Refusal{400, "manifest " + hex + " refers to " + std::to_string(missing) +
                                           " missing chunk(s), first " + first_missing});

  std::lock_guard lock(state.mutex);
  // A publish whose id is already in the catalogue returns the stored record unchanged. It does
  // not save the manifest, add an event or persist.
  if (BuildInfo* known = find_build(state.catalogue, hex)) return *known;  // a repeated publish
  auto saved = state.store.save_manifest(*manifest);
  if (!saved) return tl::unexpected(Refusal{500, "storing manifest " + hex + ": " + saved.error().display()});
  state.catalogue.builds.push_back(build);
  std::string detail = build.game + " " + build.platform;
  if (build.version) detail += " " + *build.version;
  detail += " " + hex;
  state.catalogue.events.push_back(EventInfo{created_at, user, "push", build.game, detail});
  // Manifest, build and "push" event are all in place before persisting, so a failed save returns
  // 500 but leaves them in memory.
  if (auto r = state.persist(); !r) return tl::unexpected(Refusal{500, r.error()});
  return build;
}

std::optional<Reply> route_content(ServerState& state, const Call& call) {
  const auto& s = call.segments;
  const auto& m = call.method;
  if (s.size() == 1 && s[0] == "have") {
    if (m != "POST") return text_reply(405, "method not allowed");
    return have(state, call.body);
  }
  // Any other path falls through to the catalogue routes.
  if (s.size() != 2 || (s[0] != "chunks" && s[0] != "manifests")) return std::nullopt;
  auto id = path_id(s[1]);
  // A malformed identifier gets 400 before the method is looked at.
  if (!id) return text_reply(400, "bad identifier " + s[1]);
  if (s[0] == "chunks") {
    if (m == "GET") return get_chunk(state, *id);
    if (m == "PUT") {
      auto put = accept_chunk(state, *id, as_bytes(call.body));
      // A stored chunk is answered with an empty 200.
      return put ? text_reply(200, "") : refuse(put.error());
    }
  } else {
    if (m == "GET") return get_manifest(state, *id);
    if (m == "PUT") return put_manifest(state, *id, call);
  }
  return text_reply(405, "method not allowed");
}

}  // namespace tavra::testing
