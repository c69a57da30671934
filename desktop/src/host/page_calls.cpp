/*
 * Keeps the page's command calls that have no answer yet in an id-ordered map. open adds a call,
 * carry_over marks every open call as outliving its page and lists them, and close removes a call,
 * producing a carried-answer payload only for a marked call. Ids count up from 1, so map order is
 * call order.
 */
#include "host/page_calls.hpp"

#include <utility>

#include "tavra/base/utf8.hpp"
#include "tavra/json.hpp"

namespace tavra::desktop {

namespace {

std::string text_json(const std::string& text) { return json::write_compact(utf8_lossy(text)); }

}  // namespace

std::uint64_t PageCalls::open(std::string name, std::string args_json) {
  const std::uint64_t id = next_id_++;
  open_.emplace(id, Call{std::move(name), std::move(args_json)});
  return id;
}

std::string PageCalls::carry_over() {
  std::string payload = "{\"calls\":[";
  bool first = true;
  for (auto& [id, call] : open_) {
    call.carried = true;
    if (!first) payload += ',';
    first = false;
    payload += "{\"id\":" + std::to_string(id) + ",\"name\":" + text_json(call.name) +
               ",\"args\":" + text_json(call.args_json) + "}";
  }
  return payload + "]}";
}

std::optional<std::string> PageCalls::close(std::uint64_t id, const CommandResult& result) {
  auto it = open_.find(id);
  if (it == open_.end()) return std::nullopt;
  const bool carried = it->second.carried;
  open_.erase(it);
  // A call opened after carry_over is unmarked, so its answer goes to the page as an ordinary
  // reply.
  if (!carried) return std::nullopt;
  std::string payload = "{\"id\":" + std::to_string(id);
  if (result) {
    payload += ",\"answer\":" + text_json(*result);
  } else {
    payload += ",\"error\":" + text_json(result.error().text) +
               ",\"cancelled\":" + (result.error().cancelled ? "true" : "false");
  }
  return payload + "}";
}

}  // namespace tavra::desktop
