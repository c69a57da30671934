/*
 * Loads, saves and queries the server catalogue, which is kept as four JSON files in the data
 * folder. load_catalogue reads every list before it fills the result. save_catalogue writes each
 * list back whole through the store's atomic write. The list functions return filtered copies of
 * the in-memory vectors, and three of them order their results through newest_first. find_build,
 * describe_stream and advance_stream change the catalogue in place; their callers in the routes
 * and in FakeServer hold the state mutex and persist after a change.
 */
#include "catalogue.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

#include "tavra/store.hpp"

namespace tavra::testing {

namespace fs = std::filesystem;

namespace {

template <class T>
tl::expected<std::vector<T>, std::string> load_list(const fs::path& file) {
  // A missing file yields an empty list rather than an error, so a fresh data folder loads as an
  // empty catalogue.
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::vector<T>{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected("cannot open " + file.string());
  // The whole file is read into memory as raw bytes and parsed in one go; a parse error is
  // prefixed with the file path.
  std::ostringstream text;
  text << in.rdbuf();
  auto list = read_record_list<T>(text.str());
  if (!list) return tl::unexpected(file.string() + ": " + list.error().display());
  return std::move(*list);
}

tl::expected<void, std::string> save_text(const fs::path& dir, const char* name, const std::string& text) {
  // Views the string's characters as bytes without copying them, because write_atomic takes a byte
  // span.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The folder doubles as a store root: its tmp folder holds the file until the rename.
  auto written = Store{dir}.write_atomic(dir / name, bytes);
  if (!written) return tl::unexpected(std::string(name) + ": " + written.error().display());
  return {};
}

// Newest first by `time`, later entries first among equal times, at most `limit`.
template <class T, class Keep, class Time>
std::vector<T> newest_first(const std::vector<T>& all, Keep keep, Time time, std::optional<std::uint32_t> limit) {
  // Walking the input backwards puts later entries first, and stable_sort then keeps that order
  // among equal times. For [a@5, b@7, c@5] the walk gives [c, b, a] and the sort gives [b, c, a].
  std::vector<T> out;
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (keep(*it)) out.push_back(*it);
  std::stable_sort(out.begin(), out.end(), [&](const T& a, const T& b) { return time(a) > time(b); });
  // The limit is applied after sorting, so it keeps the newest entries; a limit of 0 returns an
  // empty list.
  if (limit && out.size() > *limit) out.resize(*limit);
  return out;
}

}  // namespace

tl::expected<Catalogue, std::string> load_catalogue(const fs::path& dir) {
  // All four lists are read before any is moved in, so a failure in a later file returns only the
  // error and no partly filled catalogue.
  Catalogue c;
  auto builds = load_list<BuildInfo>(dir / "builds.json");
  if (!builds) return tl::unexpected(builds.error());
  auto streams = load_list<StreamInfo>(dir / "streams.json");
  if (!streams) return tl::unexpected(streams.error());
  auto history = load_list<StreamHistoryInfo>(dir / "history.json");
  if (!history) return tl::unexpected(history.error());
  auto events = load_list<EventInfo>(dir / "events.json");
  if (!events) return tl::unexpected(events.error());
  c.builds = std::move(*builds);
  c.streams = std::move(*streams);
  c.history = std::move(*history);
  c.events = std::move(*events);
  return c;
}

tl::expected<void, std::string> save_catalogue(const fs::path& dir, const Catalogue& c) {
  // Files are written in this order and the first failure stops the rest, which leaves the earlier
  // files already replaced.
  if (auto r = save_text(dir, "builds.json", json::write_compact(c.builds)); !r) return r;
  if (auto r = save_text(dir, "streams.json", json::write_compact(c.streams)); !r) return r;
  if (auto r = save_text(dir, "history.json", json::write_compact(c.history)); !r) return r;
  return save_text(dir, "events.json", json::write_compact(c.events));
}

std::vector<std::string> list_games(const Catalogue& c) {
  // The set both removes duplicates and sorts the names; history and events are not consulted.
  std::set<std::string> games;
  for (const auto& b : c.builds) games.insert(b.game);
  for (const auto& s : c.streams) games.insert(s.game);
  return {games.begin(), games.end()};
}

std::vector<BuildInfo> list_builds(const Catalogue& c, const BuildFilter& f) {
  return newest_first(
      c.builds,
      [&](const BuildInfo& b) {
        // A build without a version never matches a version filter, because the optional
        // comparison needs both sides to hold the same string.
        return (!f.game || b.game == *f.game) && (!f.platform || b.platform == *f.platform) &&
               (!f.version || b.version == f.version);
      },
      [](const BuildInfo& b) { return b.created_at; }, f.limit);
}

std::vector<StreamInfo> list_streams(const Catalogue& c, const std::optional<std::string>& game) {
  std::vector<StreamInfo> out;
  for (const auto& s : c.streams)
    if (!game || s.game == *game) out.push_back(s);
  // Sorted fully by game, name and platform rather than by time, so the order does not depend on
  // when streams were created.
  std::sort(out.begin(), out.end(), [](const StreamInfo& a, const StreamInfo& b) {
    return std::tie(a.game, a.name, a.platform) < std::tie(b.game, b.name, b.platform);
  });
  return out;
}

std::vector<StreamHistoryInfo> list_history(const Catalogue& c, const std::string& game, const std::string& name,
                                            const std::string& platform, std::uint32_t limit) {
  // Game, name and platform must all match exactly; a limit is always required here, and the route
  // supplies the default.
  return newest_first(
      c.history,
      [&](const StreamHistoryInfo& h) { return h.game == game && h.name == name && h.platform == platform; },
      [](const StreamHistoryInfo& h) { return h.set_at; }, limit);
}

std::vector<EventInfo> list_events(const Catalogue& c, const std::optional<std::string>& game, std::uint32_t limit) {
  // With no game, every event is kept.
  return newest_first(
      c.events, [&](const EventInfo& e) { return !game || e.game == game; }, [](const EventInfo& e) { return e.at; },
      limit);
}

BuildInfo* find_build(Catalogue& c, const std::string& id) {
  auto it = std::find_if(c.builds.begin(), c.builds.end(), [&](const BuildInfo& b) { return b.id == id; });
  // The pointer aims into the builds vector and stays valid only until that vector grows.
  return it == c.builds.end() ? nullptr : &*it;
}

bool describe_stream(Catalogue& c, const std::string& game, const std::string& name, const std::string& description) {
  bool found = false;
  for (auto& s : c.streams) {
    // Platform is not compared, so one call updates this stream's entry on each platform.
    if (s.game != game || s.name != name) continue;
    s.description = description;
    found = true;
  }
  return found;
}

void advance_stream(Catalogue& c, const std::string& game, const std::string& name, const std::string& platform,
                    const std::string& build_id, const std::string& who, std::int64_t now) {
  auto it = std::find_if(c.streams.begin(), c.streams.end(), [&](const StreamInfo& s) {
    return s.game == game && s.name == name && s.platform == platform;
  });
  // A new stream starts with no description; an existing one keeps its description and only moves
  // to the new build and time.
  if (it == c.streams.end()) {
    c.streams.push_back(StreamInfo{game, name, platform, build_id, now, std::nullopt});
  } else {
    it->build_id = build_id;
    it->updated_at = now;
  }
  // History and the event are appended on every call, even when the stream already pointed at this
  // build. Moving stream main on linux to build <id> gives the detail "main (linux) -> <id>".
  c.history.push_back(StreamHistoryInfo{game, name, platform, build_id, now});
  c.events.push_back(EventInfo{now, who, "stream", game, name + " (" + platform + ") -> " + build_id});
}

}  // namespace tavra::testing
