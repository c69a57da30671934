#pragma once
// Remote: the client of one build server (base URL, optional authorization, HTTP agent) and
// its fifteen operations. Each operation is one request, made once: the requests that change
// the server (PUT, POST, PATCH) go out on a fresh connection, which libcurl never resends;
// chunk transfers and the presence request, safe to repeat, use the connection pool.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/http_agent.hpp"
#include "tavra/manifest.hpp"
#include "tavra/records.hpp"

namespace tavra {

// Bounds on the body of a 2xx reply, by what it carries; a body past its bound is not read on
// and fails with kind other, carrying the client's failure: "the server's reply was refused:
// {what} is longer than {bound} bytes", {what} naming the reply ("the builds list").
//
// Catalogue lists (games, builds, streams, stream history, events): max_record_list_bytes,
// 32 MiB. The largest one the commands ask for is 250 builds; a build whose release note and
// fields are at the longest the desktop publishes (64 KiB and 1 KiB each) is about 72 KiB as
// sent, so 250 of them come to about 18 MiB, and the streams of a game with descriptions
// written alike fit hundreds at a time. A server gone wrong costs 32 MiB instead of 256.
inline constexpr std::uint64_t max_record_list_bytes = 32 * 1024 * 1024;
// Single records (the identity and the login reply): max_record_bytes, 1 MiB; each holds a
// name and at most a token of 8 KiB.
inline constexpr std::uint64_t max_record_bytes = 1024 * 1024;

// Manifests and presence replies keep the agent's max_body_bytes, 256 MiB: a manifest takes
// 8 + the sum over files of (6 + path bytes + 20 per chunk), so a 100 GB build of 1 million
// files with 100-byte paths and 2 MiB chunks is about 128 MB, and with 200-byte paths about
// 230 MB; a presence reply holds 16 bytes for each chunk the server lacks. Chunks are bounded by
// their length in the manifest (ChunkLimits).

// Filter of Remote::list_builds; each field with a value becomes one query pair.
// A plain value: safe to read from several threads at once, not to change while shared.
struct BuildQuery {
  std::optional<std::string> game;
  std::optional<std::string> platform;
  std::optional<std::string> version;
  std::optional<std::uint32_t> limit;
};

// Metadata of an uploaded build; travels as query pairs of the manifest upload.
// A plain value: safe to read from several threads at once, not to change while shared.
struct PublishMeta {
  std::string game;
  std::string platform;
  std::optional<std::string> version;
  std::optional<std::string> rev;
  std::optional<std::string> config;
};

// What may cut a chunk request short; both unset by default.
// A plain value; the flag it points to is an atomic, shared with the cancelling thread.
struct ChunkLimits {
  // The chunk's length as the manifest gives it: a reply body longer than this is not read past
  // it and fails as corrupt in transit.
  std::optional<std::uint64_t> length;
  // Once set, the request in flight is abandoned and fails with kind cancelled. May be null.
  const std::atomic<bool>* cancel = nullptr;
};

// Judges a reply: a 2xx status gives the body (whatever it holds); any other status fails
// with "http {status}: {trimmed body}" or "http {status}" (kind other, `http_status` set). A
// failure while the body was read comes first: an I/O failure of the connection as itself; a
// body past the request's body_limit as kind corrupt_data and a cancelled request as kind
// cancelled; every other one as kind other. All but the first carry the client's failure and
// show its text.
IoResult<std::vector<std::uint8_t>> read_response(HttpReply reply);

// Not changed after creation: one Remote may be used from many threads at once.
// A server that stops answering (no connection within the agent's connect_timeout, or no byte
// either way for its stall_timeout) fails any endpoint with "the server at {base_url} is not
// responding": kind other, carrying the client's failure, transient (so the chunk transfers
// try again by their rule).
struct Remote {
  std::string base_url;                      // the server URL less every trailing "/"
  std::optional<std::string> authorization;  // "Bearer {token}" when a token is given
  std::shared_ptr<const HttpAgent> agent;    // shared by every request, from any thread

  // Cannot fail; an unusable URL only fails at the first request. `options` are for tests.
  Remote(std::string_view server, std::optional<std::string> token, HttpAgentOptions options = {});

  // GET /games: the game names.
  IoResult<std::vector<std::string>> list_games() const;
  // GET /builds?game&platform&version&limit (each only when the query has it).
  IoResult<std::vector<BuildInfo>> list_builds(const BuildQuery& query) const;
  // PATCH /builds/{id} with the flags as JSON; the reply is discarded.
  IoStatus set_build_flags(const ContentId& build_id, const BuildFlagsBody& flags) const;
  // GET /streams?game (only when given).
  IoResult<std::vector<StreamInfo>> list_streams(const std::optional<std::string>& game) const;
  // PUT /streams/{name} with {game, platform, build_id}.
  IoStatus advance_stream(const std::string& game, const std::string& stream, const std::string& platform,
                          const ContentId& build_id) const;
  // PATCH /streams/{name} with {game, description}.
  IoStatus set_stream_description(const std::string& game, const std::string& stream,
                                  const std::string& description) const;
  // GET /streams/{name}/history?game&platform&limit.
  IoResult<std::vector<StreamHistoryInfo>> stream_history(const std::string& game, const std::string& stream,
                                                          const std::string& platform, std::uint32_t limit) const;
  // GET /events?limit&game (game only when given).
  IoResult<std::vector<EventInfo>> list_events(const std::optional<std::string>& game, std::uint32_t limit) const;
  // GET /whoami.
  IoResult<Whoami> whoami() const;
  // POST /login/p4 with {user, ticket}.
  IoResult<LoginReply> login_p4(const std::string& user, const std::string& ticket) const;
  // GET /manifests/{id}: fails with "manifest {id} corrupt in transit" when the body does not
  // hash to the id, else the parser's result.
  IoResult<Manifest> get_manifest(const ContentId& build_id) const;
  // PUT /manifests/{id}?game&platform[&version][&rev][&config] with the encoded manifest;
  // returns the id, computed from the encoding.
  IoResult<ContentId> put_manifest(const Manifest& manifest, const PublishMeta& meta) const;
  // POST /have with the ids (16 bytes each, in order, all in one body): the ids the server
  // lacks, as it lists them. A reply whose length is not a multiple of 16 fails with
  // "malformed /have response".
  IoResult<std::vector<ContentId>> missing_chunks(std::span<const ContentId> ids) const;
  // GET /chunks/{id}: fails with "chunk {id} corrupt in transit" (kind corrupt_data) when the
  // body does not hash to the id or grows past `limits.length`. An I/O failure of the connection
  // comes back as itself (its own kind), for the retry rule; a cancel as kind cancelled.
  IoResult<std::vector<std::uint8_t>> get_chunk(const ContentId& id, const ChunkLimits& limits = {}) const;
  // get_chunk without holding the body: each piece of a 2xx body is hashed and handed to `write`
  // as it arrives, and the total length comes back. The checks and failures are get_chunk's,
  // judged when the body has ended, so `write` may have taken bytes of a reply that then fails;
  // the caller keeps nothing until this succeeds. A failure of `write` ends the request at once
  // and comes back unchanged. `write` runs on the calling thread.
  IoResult<std::uint64_t> get_chunk_into(const ContentId& id, const ChunkLimits& limits,
                                         const std::function<IoStatus(std::span<const std::uint8_t>)>& write) const;
  // PUT /chunks/{id} with the bytes; not checked against the id here. Failures as get_chunk;
  // `cancel` (may be null) abandons the request in flight once set.
  IoStatus put_chunk(const ContentId& id, std::span<const std::uint8_t> bytes,
                     const std::atomic<bool>* cancel = nullptr) const;

  // One query pair; the value is percent-encoded when the URL is built.
  using QueryPair = std::pair<std::string, std::string>;

  // Builds the URL: base_url, the path, then "?k=v&k=v" with keys and values percent-encoded
  // (no "?" without pairs).
  std::string url(std::string_view path, const std::vector<QueryPair>& query) const;
};

}  // namespace tavra
