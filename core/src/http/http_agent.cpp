#include "tavra/http_agent.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include "proxy_env.hpp"

namespace tavra {

namespace {

// libcurl's own buffers; bigger than the defaults so a 1 MiB chunk takes few callbacks.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr long kUploadBuffer = 256 * 1024;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_bad_header_byte(unsigned char c) { return (c <= 8) || (c >= 10 && c <= 31) || c == 127; }

bool header_value_ok(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return is_bad_header_byte(static_cast<unsigned char>(c)); });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// State of one request, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpAgentOptions* options = nullptr;
  std::span<const std::uint8_t> body;
  std::size_t body_offset = 0;
  bool has_body = false;
  const std::atomic<bool>* cancel = nullptr;
  std::optional<std::uint64_t> body_limit;  // for a 2xx reply only
  const std::function<IoStatus(std::span<const std::uint8_t>)>* sink = nullptr;  // null: keep the body

  // Send-body clock: starts when libcurl first asks for body bytes (its head is out by then).
  bool body_started = false;
  std::chrono::steady_clock::time_point body_started_at;

  // Stall clock: the last time a byte moved either way (the request's start before the first).
  std::chrono::steady_clock::time_point last_byte_at = std::chrono::steady_clock::now();
  curl_off_t sent_so_far = 0;
  curl_off_t received_so_far = 0;

  long status = 0;
  bool location_seen = false;
  bool head_done = false;  // the final reply's head has arrived
  std::size_t head_bytes = 0;
  std::vector<std::uint8_t> reply;
  std::uint64_t body_bytes = 0;  // of the final reply, kept or handed to the sink

  bool limit_applies = false;  // the final reply is a 2xx one and the request set body_limit
  bool to_sink = false;        // the final reply is a 2xx one and the request has a sink

  bool send_timed_out = false;
  bool stalled = false;
  bool body_too_large = false;
  bool head_too_large = false;
  bool body_over_limit = false;
  bool cancelled = false;
  std::optional<IoError> refusal;  // the body sink's error
};

std::size_t on_read(char* dest, std::size_t size, std::size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->body_started) {
    t->body_started = true;
    t->body_started_at = std::chrono::steady_clock::now();
  }
  const std::size_t n = std::min(size * nitems, t->body.size() - t->body_offset);
  if (n > 0) std::memcpy(dest, t->body.data() + t->body_offset, n);
  t->body_offset += n;
  return n;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->body.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t->body_offset = static_cast<std::size_t>(offset);
  t->body_started = false;  // a redirected request sends its body anew
  return CURL_SEEKFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * nitems;
  t->last_byte_at = std::chrono::steady_clock::now();
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new reply head (an interim one, a redirect or the final one).
    t->head_bytes = 0;
    t->location_seen = false;
    t->status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
      t->status = code;
    }
  }
  t->head_bytes += n;
  if (t->head_bytes > t->options->max_head_bytes) {
    t->head_too_large = true;
    return 0;
  }
  if (starts_with_ci(line, "location:")) t->location_seen = true;
  if (line == "\r\n" || line == "\n") {
    const bool interim = t->status < 200;
    const bool followed = t->status >= 300 && t->status < 400 && t->location_seen;
    if (!interim && !followed) {
      t->head_done = true;
      t->reply.clear();
      t->body_bytes = 0;
      t->limit_applies = t->body_limit && t->status >= 200 && t->status <= 299;
      t->to_sink = t->sink != nullptr && t->status >= 200 && t->status <= 299;
      // The announced length saves the body from growing step by step, within the limits only:
      // the announcement is the server's word.
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
          static_cast<std::uint64_t>(length) < t->options->max_body_bytes &&
          (!t->limit_applies || static_cast<std::uint64_t>(length) <= *t->body_limit) && !t->to_sink) {
        t->reply.reserve(static_cast<std::size_t>(length));
      }
    }
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * nitems;
  t->last_byte_at = std::chrono::steady_clock::now();
  // Bodies before the final head (interim and followed replies) are kept and dropped at it.
  const std::uint64_t before = t->head_done ? t->body_bytes : t->reply.size();
  // Reaching the limit fails even when the body ends exactly there.
  if (before + n >= t->options->max_body_bytes) {
    t->body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->limit_applies && before + n > *t->body_limit) {
    t->body_over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (t->head_done) t->body_bytes += n;
  if (t->head_done && t->to_sink) {
    if (auto taken = (*t->sink)(std::span<const std::uint8_t>(bytes, n)); !taken) {
      t->refusal = std::move(taken.error());
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  t->reply.insert(t->reply.end(), bytes, bytes + n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel != nullptr && t->cancel->load()) {
    t->cancelled = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != t->received_so_far || ulnow != t->sent_so_far) {
    t->received_so_far = dlnow;
    t->sent_so_far = ulnow;
    t->last_byte_at = now;
  } else if (now - t->last_byte_at > t->options->stall_timeout) {
    t->stalled = true;
    return 1;
  }
  if (t->has_body && t->body_started && !t->head_done && ulnow < ultotal) {
    if (now - t->body_started_at > t->options->send_body_timeout) {
      t->send_timed_out = true;
      return 1;
    }
  }
  return 0;
}

constexpr const char* kNotResponding = "the server is not responding";

// The failures worth another try: a time limit or a failure to connect.
bool is_transient(HttpFailureKind kind, std::optional<int> code) {
  return kind == HttpFailureKind::call_timeout || kind == HttpFailureKind::send_body_timeout ||
         kind == HttpFailureKind::not_responding || code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT;
}

HttpFailure failure(HttpFailureKind kind, std::string text, std::optional<int> code) {
  HttpFailure f;
  f.kind = kind;
  f.text = std::move(text);
  f.curl_code = code;
  f.transient = is_transient(kind, code);
  return f;
}

HttpFailure io_failure(IoError io, int code) {
  HttpFailure f = failure(HttpFailureKind::io, "io: " + io.message, code);
  f.io = std::move(io);
  return f;
}

// Turns libcurl's result into our failure classes.
HttpFailure classify(CURL* easy, CURLcode code, const Transfer& t, const char* errbuf,
                     std::chrono::steady_clock::duration elapsed) {
  const std::string curl_text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  if (t.cancelled) return failure(HttpFailureKind::cancelled, "request cancelled", code);
  if (t.send_timed_out) return failure(HttpFailureKind::send_body_timeout, "timeout: send body", CURLE_OPERATION_TIMEDOUT);
  if (t.stalled) return failure(HttpFailureKind::not_responding, kNotResponding, CURLE_OPERATION_TIMEDOUT);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // libcurl names both of its limits alike: short of the call's limit it was the connect one.
    if (elapsed < t.options->call_timeout) return failure(HttpFailureKind::not_responding, kNotResponding, code);
    return failure(HttpFailureKind::call_timeout, "timeout: per call", code);
  }
  if (t.body_too_large) {
    return failure(HttpFailureKind::body_too_large,
                   "the response body is larger than request limit: " + std::to_string(t.options->max_body_bytes), code);
  }
  if (t.body_over_limit) {
    return failure(HttpFailureKind::body_longer_than_limit,
                   "the response body is longer than " + std::to_string(*t.body_limit) + " bytes", code);
  }
  if (t.refusal) {
    HttpFailure f = failure(HttpFailureKind::body_refused, "the response body was refused by its receiver", code);
    f.io = t.refusal;
    return f;
  }
  if (t.head_too_large) {
    return failure(HttpFailureKind::other,
                   "the response head is larger than " + std::to_string(t.options->max_head_bytes) + " bytes", code);
  }
  if (code == CURLE_OUT_OF_MEMORY) {
    // libcurl gathers each header line whole, in a buffer of at most CURL_MAX_HTTP_HEADER bytes,
    // and names a longer line "Out of memory": a line it never hands to on_header.
    return failure(HttpFailureKind::other,
                   "the server's reply was refused: a header line of " + std::to_string(CURL_MAX_HTTP_HEADER) +
                       " bytes or more",
                   code);
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return failure(HttpFailureKind::too_many_redirects, "too many redirects", code);

  // The easy handle is new for every request, so an OS error number here is this request's own.
  long os_errno = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) != CURLE_OK) os_errno = 0;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (os_errno != 0) return io_failure(io_from_errno(static_cast<int>(os_errno)), code);
      if (code == CURLE_SEND_ERROR) return io_failure(io_error(ErrorKind::broken_pipe, curl_text), code);
      // A receive failure without an OS error is libcurl's word for malformed reply data (a
      // broken chunked body): no connection failure, and no use trying again.
      break;
    case CURLE_GOT_NOTHING:
      return io_failure(io_error(ErrorKind::unexpected_eof, "connection closed before the reply head"), code);
    case CURLE_PARTIAL_FILE:
      return io_failure(io_error(ErrorKind::unexpected_eof, "connection closed before the end of the reply body"), code);
    default:
      break;
  }
  return failure(HttpFailureKind::other, curl_text, code);
}

// A request that never goes out: a header value no server may see, or one cancelled already.
std::optional<HttpFailure> refusal_before_sending(const HttpRequest& request) {
  for (const auto& header : request.headers) {
    if (!header_value_ok(header.value)) {
      return failure(HttpFailureKind::bad_header_value, "failed to parse header value", std::nullopt);
    }
  }
  if (request.cancel != nullptr && request.cancel->load()) {
    return failure(HttpFailureKind::cancelled, "request cancelled", std::nullopt);
  }
  return std::nullopt;
}

// The request's header lines in libcurl's list; `ok` is false when one could not be added.
struct HeaderList {
  curl_slist* list = nullptr;
  bool ok = true;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  HeaderList(HeaderList&& other) noexcept : list(std::exchange(other.list, nullptr)), ok(other.ok) {}
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next; else ok = false;
  }
};

HeaderList header_list(const HttpRequest& request) {
  HeaderList headers;
  // "name;" is libcurl's way of sending a header whose value is empty.
  for (const auto& header : request.headers) {
    headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // The body goes right behind its head: no waiting for "100 Continue".
  headers.add("Expect:");
  return headers;
}

}  // namespace

struct HttpAgent::Impl {
  // One easy handle with its error buffer, made for one request: a reused handle would keep the
  // OS error number of an earlier request. Connections, names and TLS sessions live in the share.
  struct Handle {
    CURL* easy = nullptr;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    ~Handle() {
      if (easy != nullptr) curl_easy_cleanup(easy);
    }
  };

  HttpAgentOptions options;
  ProxySettings proxy;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  explicit Impl(HttpAgentOptions opts) : options(std::move(opts)), proxy(proxy_from_env()) {
    global_init_once();
    share = curl_share_init();
    if (share != nullptr) {
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  // Every easy handle has let go of the share by now: each lives for one send().
  ~Impl() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  std::unique_ptr<Handle> make_handle() const {
    auto h = std::make_unique<Handle>();
    h->easy = curl_easy_init();
    if (h->easy != nullptr) configure(*h);
    return h;
  }

  // The settings every request shares.
  void configure(Handle& h) const {
    CURL* e = h.easy;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.errbuf.data());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The path goes out as built: a stream named ".." or a base URL holding "/a/../b" is not
    // rewritten into another resource.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // Only the caller's bearer header authorises a request: credentials written into the server
    // URL never become a Basic header.
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_NONE));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.call_timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // With a shared connection cache, libcurl applies this bound to the shared cache as a whole.
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, options.max_idle_total);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::max<std::int64_t>(1, options.idle_timeout.count() / 1000)));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);

    // Our own roots only: no CA file or folder of the system.
    curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    curl_blob roots{};
    if (options.root_certificates.empty()) {
      const auto pem = builtin_root_certificates();
      roots.data = const_cast<char*>(pem.data());
      roots.len = pem.size();
    } else {
      roots.data = const_cast<char*>(options.root_certificates.data());
      roots.len = options.root_certificates.size();
    }
    roots.flags = CURL_BLOB_NOCOPY;  // the PEM outlives every handle
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &roots);

    // "" turns off libcurl's own reading of the proxy variables: ours has other rules.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.empty() ? static_cast<const char*>(nullptr) : proxy.no_proxy.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &on_seek);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  // The settings of one request: its URL, method, headers and body, and the transfer state that
  // the callbacks share (which must stay where it is until the request is done).
  void prepare(CURL* e, const HttpRequest& request, curl_slist* headers, Transfer& t) const {
    t.easy = e;
    t.options = &options;
    t.has_body = request.body.has_value();
    if (t.has_body) t.body = *request.body;
    t.cancel = request.cancel;
    t.body_limit = request.body_limit;
    if (request.body_sink) t.sink = &request.body_sink;

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    if (request.fresh_connection) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    if (t.has_body) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST,
                       request.method == "GET" ? static_cast<const char*>(nullptr) : request.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  }
};

HttpAgent::HttpAgent(HttpAgentOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpAgent::~HttpAgent() = default;

const HttpAgentOptions& HttpAgent::options() const { return impl_->options; }

tl::expected<HttpReply, HttpFailure> HttpAgent::send(const HttpRequest& request) const {
  if (auto refused = refusal_before_sending(request)) return tl::unexpected(std::move(*refused));

  auto handle = impl_->make_handle();
  if (handle->easy == nullptr) {
    return tl::unexpected(failure(HttpFailureKind::other, "could not create an HTTP handle", std::nullopt));
  }
  CURL* e = handle->easy;
  handle->errbuf[0] = '\0';

  HeaderList headers = header_list(request);
  if (!headers.ok) {
    return tl::unexpected(
        failure(HttpFailureKind::other, curl_easy_strerror(CURLE_OUT_OF_MEMORY), CURLE_OUT_OF_MEMORY));
  }
  Transfer t;
  impl_->prepare(e, request, headers.list, t);

  const auto started = std::chrono::steady_clock::now();
  t.last_byte_at = started;
  const CURLcode code = curl_easy_perform(e);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(t.reply);
    return reply;
  }
  HttpFailure f = classify(e, code, t, handle->errbuf.data(), elapsed);
  if (!t.head_done) return tl::unexpected(std::move(f));
  HttpReply reply;
  reply.status = t.status;
  reply.body = std::move(t.reply);
  reply.body_failure = std::move(f);
  return reply;
}

}  // namespace tavra
