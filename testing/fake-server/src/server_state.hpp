#pragma once
// What the routes share: the data folder, its content store, the catalogue and the tokens.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "catalogue.hpp"
#include "tavra/store.hpp"
#include "tavra/testing/fake_server.hpp"

namespace tavra::testing {

struct ServerState {
  std::filesystem::path data_dir;
  Store store;  // data_dir: objects/ for chunks, manifests/ for builds
  std::string p4_user;
  std::string p4_ticket;
  std::string p4_token;

  std::mutex mutex;  // guards everything below
  Catalogue catalogue;
  std::map<std::string, std::string> tokens;  // token -> user

  std::optional<std::string> user_of(const std::string& token);
  // Saves the catalogue; the caller holds `mutex`.
  tl::expected<void, std::string> persist();
};

// A reply before it reaches the socket.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // When set, the body is this file's content, streamed rather than held in memory.
  std::optional<std::filesystem::path> file;
  std::uint64_t file_size = 0;
};

Reply text_reply(int status, std::string text);
Reply json_reply(std::string json);
Reply bytes_reply(std::string bytes);
Reply file_reply(std::filesystem::path file, std::uint64_t size);

// The build's publish data as it arrives with PUT /manifests/{id}.
struct PublishData {
  std::string game;
  std::string platform;
  std::optional<std::string> version;
  std::optional<std::string> rev;
  std::optional<std::string> config;
};

// Checks an uploaded manifest (id, format, every chunk present), stores it and records the
// build when it is new; answers the build's record. Failures carry the status to answer.
struct Refusal {
  int status;
  std::string text;
};
tl::expected<BuildInfo, Refusal> accept_manifest(ServerState& state, const ContentId& id,
                                                 std::span<const std::uint8_t> bytes, const PublishData& data,
                                                 const std::string& user, std::int64_t created_at);
tl::expected<ContentId, Refusal> accept_chunk(ServerState& state, const ContentId& id,
                                              std::span<const std::uint8_t> bytes);

// Routes, one per endpoint family. `segments` are the path's decoded segments.
using Params = std::multimap<std::string, std::string>;
struct Call {
  const std::string& method;
  const std::vector<std::string>& segments;
  const Params& params;
  const std::string& body;
  const std::string& user;
};
std::optional<Reply> route_catalogue(ServerState& state, const Call& call);
std::optional<Reply> route_content(ServerState& state, const Call& call);
// POST /login/p4, the one endpoint that needs no token.
Reply login_p4(ServerState& state, const std::string& body);

std::int64_t unix_now();

}  // namespace tavra::testing
