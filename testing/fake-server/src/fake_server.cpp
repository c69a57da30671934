// The HTTP front of the fake server: request log, faults, bearer tokens, then the routes.

#include "tavra/testing/fake_server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <regex>
#include <thread>

#include "fault_list.hpp"
#include "server_state.hpp"
#include "socket_reset.hpp"

namespace tavra::testing {

namespace fs = std::filesystem;

namespace {

// A logged request keeps at most the first 64 KiB of its body, while body_size still records the
// full length.
constexpr std::size_t kLoggedBodyBytes = 64 * 1024;
constexpr std::size_t kWorkerThreads = 128;  // each open keep-alive connection holds one

// cpp-httplib hands every accepted connection to its task queue: counting there counts
// connections, not requests.
class CountingPool : public httplib::ThreadPool {
 public:
  CountingPool(std::size_t threads, std::atomic<std::size_t>& counter)
      : httplib::ThreadPool(threads), counter_(counter) {}
  // The count goes up before the task is queued, so it includes connections still waiting for a
  // free worker.
  void enqueue(std::function<void()> fn) override {
    counter_.fetch_add(1);
    httplib::ThreadPool::enqueue(std::move(fn));
  }

 private:
  std::atomic<std::size_t>& counter_;
};

// Accepts both letter cases; -1 marks a character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A percent sign not followed by two hex digits is copied as it stands, so "%zz" stays "%zz".
    // Plus signs are not turned into spaces.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Segments of the raw path, each decoded on its own so that %2F stays inside its segment.
std::vector<std::string> split_path(std::string_view raw) {
  std::vector<std::string> segments;
  // A path without a leading slash gives no segments. "/" gives one empty segment, and "/builds/"
  // gives "builds" plus an empty one, which no route matches. "/streams/a%2Fb/history" gives
  // streams, a/b and history.
  if (raw.empty() || raw.front() != '/') return segments;
  raw.remove_prefix(1);
  while (true) {
    auto slash = raw.find('/');
    segments.push_back(percent_decode(raw.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    raw.remove_prefix(slash + 1);
  }
  return segments;
}

// Lowercases ASCII letters only; it is used for header names.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A file served in pieces through one small buffer: big replies then cost neither a
// buffer of their size nor a copy of it.
struct FileSource {
  int fd = -1;
  // A failed open leaves fd at -1, and send checks for that before the source is used.
  explicit FileSource(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
  // Not copyable, because each copy would close the same descriptor.
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // cpp-httplib calls this repeatedly with growing offsets. Each call sends at most 64 KiB read
  // with pread at the given offset, so no file position is shared between calls.
  bool send(std::size_t offset, std::size_t length, httplib::DataSink& sink) const {
    char buf[64 * 1024];
    const ssize_t n = ::pread(fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
    if (n <= 0) return false;  // the file shrank or failed: close the connection
    return sink.write(buf, static_cast<std::size_t>(n));
  }
  // Reads from offset 0 until size bytes are in; a file shorter than size reaches end of file,
  // pread returns 0, and the read fails.
  bool read_all(std::string& out, std::uint64_t size) const {
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

struct FakeServer::Impl {
  ServerState state;
  FaultList faults;
  mutable std::mutex log_mutex;
  // Oldest first and bounded by log_limit; a limit of 0 turns logging off.
  std::deque<ReceivedRequest> log;
  std::size_t log_limit = 0;
  // Incremented by CountingPool for each accepted connection.
  std::atomic<std::size_t> connections{0};
  mutable std::mutex hold_mutex;
  mutable std::condition_variable hold_changed;
  // Number of requests that have reached a hold fault. It never goes down, so wait_for_held counts
  // holds since the server started.
  std::size_t held = 0;
  // Once set it stays set, so later hold faults pass straight through.
  bool holds_released = false;
  httplib::Server http;
  std::thread listener;
  // The bound port, used with a request's peer port to find that connection's socket.
  int port = 0;

  void handle(const httplib::Request& req, httplib::Response& res);
  void record(const httplib::Request& req, const std::string& raw_path, const std::string& query);
  void send(const httplib::Request& req, httplib::Response& res, Reply reply, const std::optional<Fault>& fault);
};

void FakeServer::Impl::record(const httplib::Request& req, const std::string& raw_path, const std::string& query) {
  // Returns before building the entry, so a disabled log does no work.
  if (log_limit == 0) return;
  ReceivedRequest r;
  r.method = req.method;
  r.path = raw_path;
  r.query = query;
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib files the peer's addresses among the headers; they never came over the wire.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    r.headers.emplace(lower(name), value);
  }
  r.body_size = req.body.size();
  // substr clamps to the body's length, so short bodies are kept whole.
  r.body = req.body.substr(0, kLoggedBodyBytes);
  r.remote_port = req.remote_port;
  std::lock_guard lock(log_mutex);
  // When the log is full, the oldest entry is dropped to make room.
  if (log.size() >= log_limit) log.pop_front();
  log.push_back(std::move(r));
}

void FakeServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // The raw path is kept undecoded for the log and for fault matching; only routing decodes it.
  const auto question = req.target.find('?');
  const std::string raw_path = req.target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : req.target.substr(question + 1);
  record(req, raw_path, query);

  // Faults are taken before the token check, so they also hit the login and unauthenticated
  // requests.
  std::optional<Fault> fault = faults.take(req.method, raw_path);
  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::status:
        // Answers with the configured status and body without running the route, so the request
        // leaves the state untouched.
        res.status = fault->status;
        res.set_content(fault->body, "text/plain");
        return;
      case Fault::Kind::reset_before_body:
        // Finds the socket from this server's port and the peer's port, then resets it; the 500
        // status covers the case where no socket is found.
        if (int fd = find_connection_socket(port, req.remote_port); fd >= 0) reset_connection(fd);
        res.status = 500;
        return;
      case Fault::Kind::delay:
        // The fault is cleared after sleeping, so the normal reply goes out untouched.
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
        fault.reset();
        break;
      case Fault::Kind::hold: {
        // Each held request bumps held and wakes wait_for_held, then blocks its worker until
        // release_held sets the flag.
        std::unique_lock lock(hold_mutex);
        ++held;
        hold_changed.notify_all();
        hold_changed.wait(lock, [this] { return holds_released; });
        fault.reset();
        break;
      }
      default:
        break;  // applied to the real reply below
    }
  }

  const auto segments = split_path(raw_path);
  // Login is handled before the token check because it is how a client gets a token.
  if (segments.size() == 2 && segments[0] == "login" && segments[1] == "p4") {
    Reply reply = req.method == "POST" ? login_p4(state, req.body) : text_reply(405, "method not allowed");
    return send(req, res, std::move(reply), fault);
  }

  std::optional<std::string> user;
  const std::string auth = req.get_header_value("Authorization");
  // Only the exact prefix "Bearer " is accepted; substr(7) leaves just the token.
  if (auth.rfind("Bearer ", 0) == 0) user = state.user_of(auth.substr(7));
  if (!user) {
    Reply reply = json_reply(R"({"error":"invalid or missing token"})");
    reply.status = 401;
    return send(req, res, std::move(reply), fault);
  }

  const Call call{req.method, segments, req.params, req.body, *user};
  // Content routes are tried first and catalogue routes second; a path neither knows gets 404.
  std::optional<Reply> reply = route_content(state, call);
  if (!reply) reply = route_catalogue(state, call);
  if (!reply) reply = text_reply(404, "no such endpoint " + raw_path);
  send(req, res, std::move(*reply), fault);
}

void FakeServer::Impl::send(const httplib::Request& req, httplib::Response& res, Reply reply,
                            const std::optional<Fault>& fault) {
  res.status = reply.status;
  if (reply.file) {
    // The shared_ptr keeps the descriptor open for as long as the content provider needs it, after
    // this function has returned.
    auto source = std::make_shared<FileSource>(*reply.file);
    // If the object cannot be opened, even though its size was read earlier, the reply becomes a
    // 404.
    if (source->fd < 0) {
      res.status = 404;
      res.set_content("unknown object", "text/plain");
      return;
    }
    if (!fault) {
      // Without a fault, the file is streamed in pieces and its full size is announced up front.
      res.set_content_provider(static_cast<std::size_t>(reply.file_size), reply.content_type.c_str(),
                               [source](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return source->send(offset, length, sink);
                               });
      return;
    }
    // A fault works on the whole body, so read it in.
    if (!source->read_all(reply.body, reply.file_size)) {
      res.status = 500;
      res.set_content("cannot read object", "text/plain");
      return;
    }
  }
  if (!fault) {
    res.set_content(std::move(reply.body), reply.content_type.c_str());
    return;
  }
  auto body = std::make_shared<std::string>(std::move(reply.body));
  // half is taken before corrupt_body may grow an empty body to one byte; in that case byte 0 is
  // flipped.
  const std::size_t half = body->size() / 2;
  // Copies of both ports are captured so the providers, which run after the handler returns, do
  // not depend on req.
  const int local_port = port;
  const int remote_port = req.remote_port;
  switch (fault->kind) {
    case Fault::Kind::corrupt_body:
      if (body->empty()) body->push_back('\0');
      (*body)[half] = static_cast<char>(~(*body)[half]);
      res.set_content(*body, reply.content_type.c_str());
      return;
    case Fault::Kind::truncate_body:
      // The head announces the whole body; returning false closes the connection.
      res.set_content_provider(body->size(), reply.content_type.c_str(),
                               [body, half](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 // For a 1000-byte body the head announces 1000 bytes, 500 are
                                 // written, and then the connection closes.
                                 if (half > 0) sink.write(body->data(), half);
                                 return false;
                               });
      return;
    case Fault::Kind::reset_mid_body:
      res.set_content_provider(
          body->size(), reply.content_type.c_str(),
          [body, half, local_port, remote_port](std::size_t, std::size_t, httplib::DataSink& sink) {
            if (half > 0) sink.write(body->data(), half);
            // After the first half is written, the socket is looked up by both ports, passed to
            // wait_until_sent, and then reset.
            if (int fd = find_connection_socket(local_port, remote_port); fd >= 0) {
              wait_until_sent(fd);
              reset_connection(fd);
            }
            return false;
          });
      return;
    case Fault::Kind::oversize_body: {
      // The head announces extra_bytes more than the real body. With 100 bytes and 50 extra, 150
      // is announced; the body goes out first and 'x' padding fills the rest.
      const std::uint64_t total = body->size() + fault->extra_bytes;
      res.set_content_provider(
          static_cast<std::size_t>(total), reply.content_type.c_str(),
          [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            constexpr std::size_t kPiece = 64 * 1024;
            if (offset < body->size()) {
              // Pieces are capped at 64 KiB and never run past the end of the real body.
              return sink.write(body->data() + offset, std::min({length, kPiece, body->size() - offset}));
            }
            static const std::string padding(kPiece, 'x');
            return sink.write(padding.data(), std::min(length, kPiece));
          });
      return;
    }
    default:
      // status, reset_before_body, delay and hold faults never get here with a fault set, so any
      // other kind sends the body unchanged.
      res.set_content(*body, reply.content_type.c_str());
      return;
  }
}

FakeServer::FakeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeServer::~FakeServer() {
  // Held requests are released first so their workers can finish. Then the server stops, the
  // port's connections are shut down, and the listener thread is joined.
  release_held();
  impl_->http.stop();
  shutdown_connections(impl_->port);
  if (impl_->listener.joinable()) impl_->listener.join();
}

tl::expected<std::unique_ptr<FakeServer>, std::string> FakeServer::start(FakeServerConfig config) {
  // The folder, store and catalogue are set up in that order, and any failure returns an error
  // before a port is bound.
  if (config.data_dir.empty()) return tl::unexpected(std::string("a data folder is required"));
  std::error_code ec;
  fs::create_directories(config.data_dir, ec);
  if (ec) return tl::unexpected("cannot create " + config.data_dir.string() + ": " + ec.message());
  auto store = Store::open(config.data_dir);
  if (!store) return tl::unexpected("cannot open the store in " + config.data_dir.string() + ": " +
                                    store.error().display());
  auto catalogue = load_catalogue(config.data_dir);
  if (!catalogue) return tl::unexpected(catalogue.error());

  auto impl = std::make_unique<Impl>();
  ServerState& state = impl->state;
  state.data_dir = config.data_dir;
  state.store = std::move(*store);
  state.catalogue = std::move(*catalogue);
  // Configured tokens are added to the state; a successful p4 login adds its token later.
  for (auto& [token, user] : config.tokens) state.tokens[token] = user;
  state.p4_user = config.p4_user;
  state.p4_ticket = config.p4_ticket;
  state.p4_token = config.p4_token;
  impl->log_limit = config.request_log_limit;

  Impl* raw = impl.get();
  auto& http = impl->http;
  // cpp-httplib creates the pool; the raw pointer stays valid because Impl, which owns http, lives
  // as long as the FakeServer.
  http.new_task_queue = [raw] { return new CountingPool(kWorkerThreads, raw->connections); };
  // A very large keep-alive count stops connections from being closed after a few requests, so
  // connections_accepted reflects real reuse.
  http.set_keep_alive_max_count(1000000);
  auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); };
  // Every path for these five methods goes to handle, which does its own routing.
  http.Get(".*", handler);
  http.Put(".*", handler);
  http.Post(".*", handler);
  http.Patch(".*", handler);
  http.Delete(".*", handler);

  // Port 0 binds any free port on the loopback address, and the chosen port is read back for
  // port() and url().
  if (config.port == 0) {
    impl->port = http.bind_to_any_port("127.0.0.1");
    if (impl->port < 0) return tl::unexpected(std::string("cannot bind 127.0.0.1"));
  } else {
    if (!http.bind_to_port("127.0.0.1", config.port))
      return tl::unexpected("cannot bind 127.0.0.1:" + std::to_string(config.port));
    impl->port = config.port;
  }
  impl->listener = std::thread([raw] { raw->http.listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so do not hand out a server before it does.
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<FakeServer>(new FakeServer(std::move(impl)));
}

std::uint16_t FakeServer::port() const { return static_cast<std::uint16_t>(impl_->port); }
std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

bool FakeServer::add_fault(Fault fault) {
  // add throws regex_error for a pattern that does not compile, and that case returns false.
  try {
    impl_->faults.add(std::move(fault));
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}
void FakeServer::clear_faults() { impl_->faults.clear(); }
std::size_t FakeServer::fault_hits(std::size_t index) const { return impl_->faults.hits(index); }

void FakeServer::wait_for_held(std::size_t count) const {
  std::unique_lock lock(impl_->hold_mutex);
  // held never decreases, so this returns at once if count holds have already happened since
  // start.
  impl_->hold_changed.wait(lock, [&] { return impl_->held >= count; });
}

void FakeServer::release_held() {
  {
    std::lock_guard lock(impl_->hold_mutex);
    // The flag is set under the lock so a waiter cannot miss it; notify_all runs after the lock is
    // released.
    impl_->holds_released = true;
  }
  impl_->hold_changed.notify_all();
}

std::vector<ReceivedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->log_mutex);
  // Returns a copy of the log, oldest first.
  return {impl_->log.begin(), impl_->log.end()};
}

std::size_t FakeServer::request_count(const std::string& path_regex, const std::string& method) const {
  std::regex pattern;
  try {
    // An invalid pattern counts nothing. regex_match needs the pattern to match the whole raw
    // path, and an empty method matches any method. Only entries still in the bounded log are
    // counted.
    pattern = std::regex(path_regex, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return 0;
  }
  std::lock_guard lock(impl_->log_mutex);
  std::size_t n = 0;
  for (const auto& r : impl_->log)
    if ((method.empty() || r.method == method) && std::regex_match(r.path, pattern)) ++n;
  return n;
}

void FakeServer::clear_requests() {
  std::lock_guard lock(impl_->log_mutex);
  impl_->log.clear();
}

std::size_t FakeServer::connections_accepted() const { return impl_->connections.load(); }

tl::expected<ContentId, std::string> FakeServer::put_chunk(std::span<const std::uint8_t> bytes) {
  // The id is computed from the bytes themselves, so accept_chunk's identity check always passes.
  auto id = accept_chunk(impl_->state, content_id_of(bytes), bytes);
  if (!id) return tl::unexpected(id.error().text);
  return *id;
}

tl::expected<ContentId, std::string> FakeServer::put_manifest(const Manifest& manifest) {
  // Stores the manifest alone, with no catalogue entry or event, after checking that every chunk
  // it refers to is already stored.
  for (const auto& file : manifest)
    for (const auto& chunk : file.chunks)
      if (!impl_->state.store.has_chunk(chunk.id)) return tl::unexpected("missing chunk " + id_to_hex(chunk.id));
  auto id = impl_->state.store.save_manifest(manifest);
  if (!id) return tl::unexpected(id.error().display());
  return *id;
}

tl::expected<ContentId, std::string> FakeServer::add_build(const Manifest& manifest, const SeedBuild& meta) {
  // The id is the hash of the encoded manifest; accept_manifest either adds the build or returns
  // the one already listed.
  const auto bytes = encode_manifest(manifest);
  const ContentId id = content_id_of(bytes);
  PublishData data{meta.game, meta.platform, meta.version, meta.rev, meta.config};
  auto build = accept_manifest(impl_->state, id, bytes, data, meta.uploaded_by,
                               meta.created_at != 0 ? meta.created_at : unix_now());
  if (!build) return tl::unexpected(build.error().text);
  ServerState& state = impl_->state;
  std::lock_guard lock(state.mutex);
  // The flags are set here on a first publish too, since accept_manifest has already put the build
  // in the catalogue; the catalogue is then persisted again.
  if (BuildInfo* known = find_build(state.catalogue, build->id)) {
    known->broken = meta.broken;
    known->pinned = meta.pinned;
    known->note = meta.note;
    if (auto r = state.persist(); !r) return tl::unexpected(r.error());
  }
  return id;
}

tl::expected<void, std::string> FakeServer::set_stream(const std::string& game, const std::string& name,
                                                       const std::string& platform, const ContentId& build,
                                                       const std::string& who, std::int64_t at) {
  ServerState& state = impl_->state;
  std::lock_guard lock(state.mutex);
  const std::string hex = id_to_hex(build);
  // A stream can only be pointed at a build in the catalogue; an at of 0 means now.
  if (!find_build(state.catalogue, hex)) return tl::unexpected("unknown build " + hex);
  advance_stream(state.catalogue, game, name, platform, hex, who, at != 0 ? at : unix_now());
  return state.persist();
}

tl::expected<void, std::string> FakeServer::set_stream_description(const std::string& game, const std::string& name,
                                                                   const std::string& description) {
  ServerState& state = impl_->state;
  std::lock_guard lock(state.mutex);
  // Fails when no platform has a stream with this game and name.
  if (!describe_stream(state.catalogue, game, name, description)) return tl::unexpected("unknown stream " + name);
  return state.persist();
}

bool FakeServer::has_chunk(const ContentId& id) const { return impl_->state.store.has_chunk(id); }

bool FakeServer::has_manifest(const ContentId& id) const {
  std::error_code ec;
  // Only checks that the manifest file exists, not that it parses.
  return fs::exists(impl_->state.store.manifest_path(id), ec);
}

}  // namespace tavra::testing
