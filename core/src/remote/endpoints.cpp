// The fifteen operations of Remote: method, path, query and body of each, and how its reply
// is decoded and checked.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "call.hpp"
#include "tavra/blake3.hpp"
#include "tavra/percent_encode.hpp"
#include "tavra/remote.hpp"

namespace tavra {

using remote_detail::BodyKind;
using remote_detail::Call;
using remote_detail::perform;
using remote_detail::SendRule;

namespace {

// A view over the bytes, valid only while the vector lives.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The span points into text, so text must outlive any call holding it.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A GET with no body and the default send rule.
Call get(std::string path, std::vector<Remote::QueryPair> query = {}) {
  Call c;
  c.method = "GET";
  c.path = std::move(path);
  c.query = std::move(query);
  return c;
}

// A call with a JSON body; `json` must outlive the call.
Call with_json(std::string method, std::string path, const std::string& json) {
  Call c;
  c.method = std::move(method);
  c.path = std::move(path);
  c.body_kind = BodyKind::json;
  // Only a span is kept, so callers build json as a local that lives until perform returns.
  c.body = as_bytes(json);
  return c;
}

Call with_raw(std::string method, std::string path, std::span<const std::uint8_t> body) {
  Call c;
  c.method = std::move(method);
  c.path = std::move(path);
  c.body_kind = BodyKind::raw;
  // The body is referenced, not copied; the caller's bytes must outlive the call.
  c.body = body;
  return c;
}

// A catalogue reply held to `bound`; `what` names it in the refusal.
IoResult<std::vector<std::uint8_t>> perform_record(const Remote& remote, Call call, std::uint64_t bound,
                                                   std::string_view what) {
  // Set on this copy of the call, so the caller's Call is unchanged.
  call.body_limit = bound;
  auto body = perform(remote, call);
  // read_response gives a body past the call's body_limit as kind corrupt_data.
  if (!body && body.error().kind == ErrorKind::corrupt_data) {
    // The size refusal is reissued as kind other with a reason naming what and the bound, keeping
    // the client failure.
    IoError err = io_other("the server's reply was refused: " + std::string(what) + " is longer than " +
                           std::to_string(bound) + " bytes");
    err.client_failure = body.error().client_failure;
    return fail(std::move(err));
  }
  return body;
}

template <class T>
IoResult<std::vector<T>> fetch_list(const Remote& remote, const Call& call, std::string_view what) {
  // Every list reply is held to max_record_list_bytes and then decoded as a list of T.
  auto body = perform_record(remote, call, max_record_list_bytes, what);
  if (!body) return fail(std::move(body.error()));
  return read_record_list<T>(as_text(*body));
}

// Keeps only success or the error; the reply body is dropped.
IoStatus discard(IoResult<std::vector<std::uint8_t>> body) {
  if (!body) return fail(std::move(body.error()));
  return {};
}

// The stream name goes through percent_encode before joining the path.
std::string stream_path(const std::string& stream) { return "/streams/" + percent_encode(stream); }

}  // namespace

// The games list is plain strings, so it is read with read_string_list instead of fetch_list.
IoResult<std::vector<std::string>> Remote::list_games() const {
  auto body = perform_record(*this, get("/games"), max_record_list_bytes, "the games list");
  if (!body) return fail(std::move(body.error()));
  return read_string_list(as_text(*body));
}

IoResult<std::vector<BuildInfo>> Remote::list_builds(const BuildQuery& query) const {
  // Each filter is sent only when set, in the order game, platform, version, limit.
  std::vector<QueryPair> pairs;
  if (query.game) pairs.emplace_back("game", *query.game);
  if (query.platform) pairs.emplace_back("platform", *query.platform);
  if (query.version) pairs.emplace_back("version", *query.version);
  if (query.limit) pairs.emplace_back("limit", std::to_string(*query.limit));
  return fetch_list<BuildInfo>(*this, get("/builds", std::move(pairs)), "the builds list");
}

IoStatus Remote::set_build_flags(const ContentId& build_id, const BuildFlagsBody& flags) const {
  // The JSON lives in this local until perform returns, which with_json requires.
  const std::string json = tavra::json::write_compact(flags);
  return discard(perform(*this, with_json("PATCH", "/builds/" + id_to_hex(build_id), json)));
}

IoResult<std::vector<StreamInfo>> Remote::list_streams(const std::optional<std::string>& game) const {
  std::vector<QueryPair> pairs;
  if (game) pairs.emplace_back("game", *game);
  return fetch_list<StreamInfo>(*this, get("/streams", std::move(pairs)), "the streams list");
}

IoStatus Remote::advance_stream(const std::string& game, const std::string& stream, const std::string& platform,
                                const ContentId& build_id) const {
  // The build is sent as the hex text of its id.
  const std::string json = tavra::json::write_compact(StreamAdvanceBody{game, platform, id_to_hex(build_id)});
  return discard(perform(*this, with_json("PUT", stream_path(stream), json)));
}

IoStatus Remote::set_stream_description(const std::string& game, const std::string& stream,
                                        const std::string& description) const {
  const std::string json = tavra::json::write_compact(StreamDescriptionBody{game, description});
  return discard(perform(*this, with_json("PATCH", stream_path(stream), json)));
}

IoResult<std::vector<StreamHistoryInfo>> Remote::stream_history(const std::string& game, const std::string& stream,
                                                                const std::string& platform,
                                                                std::uint32_t limit) const {
  // Unlike the listing calls, all three query pairs are always sent.
  return fetch_list<StreamHistoryInfo>(
      *this, get(stream_path(stream) + "/history",
                 {{"game", game}, {"platform", platform}, {"limit", std::to_string(limit)}}),
      "the stream history");
}

IoResult<std::vector<EventInfo>> Remote::list_events(const std::optional<std::string>& game,
                                                     std::uint32_t limit) const {
  std::vector<QueryPair> pairs;
  // limit is always sent, game only when given.
  pairs.emplace_back("limit", std::to_string(limit));
  if (game) pairs.emplace_back("game", *game);
  return fetch_list<EventInfo>(*this, get("/events", std::move(pairs)), "the events list");
}

IoResult<Whoami> Remote::whoami() const {
  auto body = perform_record(*this, get("/whoami"), max_record_bytes, "the identity reply");
  if (!body) return fail(std::move(body.error()));
  return read_record<Whoami>(as_text(*body));
}

IoResult<LoginReply> Remote::login_p4(const std::string& user, const std::string& ticket) const {
  const std::string json = tavra::json::write_compact(P4LoginBody{user, ticket});
  // As a POST that is not safe_to_repeat, the login goes out on a fresh connection.
  auto body = perform_record(*this, with_json("POST", "/login/p4", json), max_record_bytes, "the login reply");
  if (!body) return fail(std::move(body.error()));
  return read_record<LoginReply>(as_text(*body));
}

IoResult<Manifest> Remote::get_manifest(const ContentId& build_id) const {
  // No body_limit is set here; the reply is checked by content instead.
  auto body = perform(*this, get("/manifests/" + id_to_hex(build_id)));
  if (!body) return fail(std::move(body.error()));
  // The id is the content id of the manifest's bytes, so hashing the reply detects any change
  // before parsing.
  if (content_id_of(*body) != build_id) {
    return fail(io_error(ErrorKind::corrupt_data, "manifest " + id_to_hex(build_id) + " corrupt in transit"));
  }
  return parse_manifest(*body);
}

IoResult<ContentId> Remote::put_manifest(const Manifest& manifest, const PublishMeta& meta) const {
  const std::vector<std::uint8_t> encoded = encode_manifest(manifest);
  // The id is computed locally from the encoded bytes, names the upload path and is returned on
  // success; encoded outlives the call.
  const ContentId id = content_id_of(encoded);
  Call call = with_raw("PUT", "/manifests/" + id_to_hex(id), encoded);
  call.query.emplace_back("game", meta.game);
  call.query.emplace_back("platform", meta.platform);
  if (meta.version) call.query.emplace_back("version", *meta.version);
  if (meta.rev) call.query.emplace_back("rev", *meta.rev);
  if (meta.config) call.query.emplace_back("config", *meta.config);
  if (auto s = discard(perform(*this, call)); !s) return fail(std::move(s.error()));
  return id;
}

IoResult<std::vector<ContentId>> Remote::missing_chunks(std::span<const ContentId> ids) const {
  std::vector<std::uint8_t> wire;
  // Sixteen bytes per id, sent back to back with no framing.
  wire.reserve(ids.size() * 16);
  for (const auto& id : ids) wire.insert(wire.end(), id.bytes.begin(), id.bytes.end());
  Call call = with_raw("POST", "/have", wire);
  call.safe_to_repeat = true;  // a question, however many times it arrives
  auto body = perform(*this, call);
  if (!body) return fail(std::move(body.error()));
  // The reply is whole ids back to back: 48 bytes give three, 40 bytes are refused.
  if (body->size() % 16 != 0) return fail_other("malformed /have response");
  std::vector<ContentId> missing(body->size() / 16);
  for (std::size_t i = 0; i < missing.size(); ++i) std::memcpy(missing[i].bytes.data(), body->data() + i * 16, 16);
  return missing;
}

IoResult<std::vector<std::uint8_t>> Remote::get_chunk(const ContentId& id, const ChunkLimits& limits) const {
  // Collects every piece get_chunk_into writes; its returned length is not needed, since
  // body.size() equals it.
  std::vector<std::uint8_t> body;
  auto got = get_chunk_into(id, limits, [&](std::span<const std::uint8_t> piece) -> IoStatus {
    body.insert(body.end(), piece.begin(), piece.end());
    return {};
  });
  if (!got) return fail(std::move(got.error()));
  return body;
}

IoResult<std::uint64_t> Remote::get_chunk_into(const ContentId& id, const ChunkLimits& limits,
                                               const std::function<IoStatus(std::span<const std::uint8_t>)>& write) const {
  Call call = get("/chunks/" + id_to_hex(id));
  // keep_io lets a connection failure reach the caller as an I/O error instead of kind other.
  call.rule = SendRule::keep_io;
  // limits.length becomes the call's body_limit, so an overlong body fails in read_response.
  call.body_limit = limits.length;
  call.cancel = limits.cancel;
  // Pieces arrive in whatever sizes the socket gives; gathered into whole blocks they are
  // hashed on the hasher's widest path and written in few calls, still in the core's cache.
  constexpr std::size_t kBlock = 256 * 1024;
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kBlock]);
  std::size_t held = 0;
  Blake3Hasher hasher;
  std::uint64_t length = 0;
  // held is reset before the write, and the hasher sees exactly the bytes passed to write, in the
  // same order.
  const auto flush = [&] {
    const std::span<const std::uint8_t> bytes(block.get(), held);
    held = 0;
    hasher.update(bytes);
    return write(bytes);
  };
  // Counts every byte, fills the block and flushes each time it is full; a failing write stops the
  // sink and its error is returned.
  call.body_sink = [&](std::span<const std::uint8_t> piece) -> IoStatus {
    length += piece.size();
    while (!piece.empty()) {
      // With 200 KiB held and a 100 KiB piece, 56 KiB fill the block, it is flushed, and the other
      // 44 KiB start the next one.
      const std::size_t n = std::min(piece.size(), kBlock - held);
      std::memcpy(block.get() + held, piece.data(), n);
      held += n;
      piece = piece.subspan(n);
      if (held == kBlock) {
        if (auto ok = flush(); !ok) return ok;
      }
    }
    return {};
  };
  // A failed write comes back from the sink through the request as it was.
  auto body = perform(*this, call);
  const auto corrupt = [&] { return fail(io_error(ErrorKind::corrupt_data, "chunk " + id_to_hex(id) + " corrupt in transit")); };
  if (!body) {
    // A body longer than the chunk can be is corrupt whatever else it holds.
    if (body.error().kind == ErrorKind::corrupt_data) return corrupt();
    return fail(std::move(body.error()));
  }
  // The last partial block is written only when the request succeeded.
  if (held > 0) {
    if (auto ok = flush(); !ok) return fail(std::move(ok.error()));
  }
  // The hash covers every byte received, but by now every byte has already gone to write, so a
  // mismatch reports corrupt_data after the fact.
  if (content_id_of_digest(hasher.finalize()) != id) return corrupt();
  // The total body length in bytes.
  return length;
}

IoStatus Remote::put_chunk(const ContentId& id, std::span<const std::uint8_t> bytes,
                           const std::atomic<bool>* cancel) const {
  // The bytes are referenced, not copied, and must outlive the call; keep_io matches
  // get_chunk_into.
  Call call = with_raw("PUT", "/chunks/" + id_to_hex(id), bytes);
  call.rule = SendRule::keep_io;
  call.safe_to_repeat = true;  // the same bytes under the same name
  call.cancel = cancel;
  return discard(perform(*this, call));
}

}  // namespace tavra
