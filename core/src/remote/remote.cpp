/*
 * Sends calls to one remote server and turns what comes back into bytes or an IoError. Remote
 * holds the base URL with trailing slashes removed, an optional bearer header and a shared agent.
 * perform builds an HttpRequest from a Call, sends it through that agent and passes any reply to
 * read_response, which accepts only 2xx statuses. Failures are mapped by wrapped, which keeps the
 * client's curl code and transient flag on the error.
 */
#include "tavra/remote.hpp"

#include "call.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/percent_encode.hpp"
#include "tavra/base/white_space.hpp"

namespace tavra {

namespace remote_detail {

// Maps the client failure kind to an error kind: cancelled stays cancelled, a body over its limit
// counts as corrupt data, and everything else is other. A missing curl code is stored as 0.
IoError wrapped(const HttpFailure& failure, std::string text) {
  ErrorKind kind = ErrorKind::other;
  if (failure.kind == HttpFailureKind::cancelled) kind = ErrorKind::cancelled;
  if (failure.kind == HttpFailureKind::body_longer_than_limit) kind = ErrorKind::corrupt_data;
  IoError err = io_error(kind, std::move(text));
  err.client_failure = ClientFailure{failure.curl_code.value_or(0), failure.transient};
  return err;
}

IoError send_failure(const HttpFailure& failure, SendRule rule) {
  // Under keep_io, an io failure that carries its own error is returned as it is rather than
  // rewrapped.
  if (failure.kind == HttpFailureKind::io && rule == SendRule::keep_io && failure.io) return *failure.io;
  return wrapped(failure, failure.kind == HttpFailureKind::bad_header_value ? "http: " + failure.text : failure.text);
}

IoResult<std::vector<std::uint8_t>> perform(const Remote& remote, const Call& call) {
  HttpRequest request;
  request.method = call.method;
  request.url = remote.url(call.path, call.query);
  if (remote.authorization) request.headers.push_back({"authorization", *remote.authorization});
  if (call.body_kind == BodyKind::json) request.headers.push_back({"content-type", "application/json"});
  if (call.body_kind != BodyKind::none) request.body = call.body;
  request.fresh_connection = call.method != "GET" && !call.safe_to_repeat;
  request.body_limit = call.body_limit;
  request.cancel = call.cancel;
  request.body_sink = call.body_sink;

  auto reply = remote.agent->send(request);
  // A server that went quiet is named: the client's own text cannot know which one it was.
  const auto not_responding = [&](const HttpFailure& f) {
    return wrapped(f, "the server at " + remote.base_url + " is not responding");
  };
  if (!reply) {
    if (reply.error().kind == HttpFailureKind::not_responding) return fail(not_responding(reply.error()));
    return fail(send_failure(reply.error(), call.rule));
  }
  if (reply->body_failure && reply->body_failure->kind == HttpFailureKind::not_responding) {
    return fail(not_responding(*reply->body_failure));
  }
  return read_response(std::move(*reply));
}

}  // namespace remote_detail

IoResult<std::vector<std::uint8_t>> read_response(HttpReply reply) {
  if (reply.body_failure) {
    const HttpFailure& f = *reply.body_failure;
    // A failure of the connection, or the body sink's own, stays itself.
    if ((f.kind == HttpFailureKind::io || f.kind == HttpFailureKind::body_refused) && f.io) return fail(*f.io);
    return fail(remote_detail::wrapped(f, f.text));
  }
  if (reply.status >= 200 && reply.status <= 299) return std::move(reply.body);

  const std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size()));
  const std::string_view trimmed = trim_white_space(text);
  // For status 404 with body " not found\n" the message is "http 404: not found"; an empty or
  // all-space body gives just "http 404".
  std::string message = "http " + std::to_string(reply.status);
  if (!trimmed.empty()) {
    message += ": ";
    message += trimmed;
  }
  IoError err = io_other(std::move(message));
  err.http_status = static_cast<int>(reply.status);
  return fail(std::move(err));
}

Remote::Remote(std::string_view server, std::optional<std::string> token, HttpAgentOptions options)
    : agent(std::make_shared<const HttpAgent>(std::move(options))) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  base_url = std::string(server);
  if (token) authorization = "Bearer " + *token;
}

std::string Remote::url(std::string_view path, const std::vector<QueryPair>& query) const {
  std::string out = base_url;
  out += path;
  // The first pair is joined with '?' and the rest with '&'; each key and value is
  // percent-encoded, and an empty query adds nothing.
  char separator = '?';
  for (const auto& [key, value] : query) {
    out.push_back(separator);
    out += percent_encode(key);
    out.push_back('=');
    out += percent_encode(value);
    separator = '&';
  }
  return out;
}

}  // namespace tavra
