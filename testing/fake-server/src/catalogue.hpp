#pragma once
// The server's catalogue: builds, streams, stream history and the event feed, kept as four
// JSON files in the data folder and rewritten whole after every change.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tavra/records.hpp"

namespace tavra::testing {

struct Catalogue {
  std::vector<BuildInfo> builds;            // in publish order
  std::vector<StreamInfo> streams;          // one per game, name and platform
  std::vector<StreamHistoryInfo> history;   // every position ever set, oldest first
  std::vector<EventInfo> events;            // oldest first
};

// Reads builds.json, streams.json, history.json and events.json from `dir`; a missing file
// is an empty list. Saving writes each file whole through dir/tmp.
tl::expected<Catalogue, std::string> load_catalogue(const std::filesystem::path& dir);
tl::expected<void, std::string> save_catalogue(const std::filesystem::path& dir, const Catalogue& catalogue);

struct BuildFilter {
  std::optional<std::string> game;
  std::optional<std::string> platform;
  std::optional<std::string> version;
  std::optional<std::uint32_t> limit;
};

// Every game named by a build or a stream, sorted, each once.
std::vector<std::string> list_games(const Catalogue& catalogue);
// Matching builds, newest first (created_at, then publish order), at most `limit`.
std::vector<BuildInfo> list_builds(const Catalogue& catalogue, const BuildFilter& filter);
// Streams of the game (all when none), sorted by game, name and platform.
std::vector<StreamInfo> list_streams(const Catalogue& catalogue, const std::optional<std::string>& game);
// Positions of one stream, newest first, at most `limit`.
std::vector<StreamHistoryInfo> list_history(const Catalogue& catalogue, const std::string& game,
                                            const std::string& name, const std::string& platform,
                                            std::uint32_t limit);
// Events of the game (all when none), newest first, at most `limit`.
std::vector<EventInfo> list_events(const Catalogue& catalogue, const std::optional<std::string>& game,
                                   std::uint32_t limit);

BuildInfo* find_build(Catalogue& catalogue, const std::string& id);
// Sets the description of the stream on every platform; false when the game has no such stream.
bool describe_stream(Catalogue& catalogue, const std::string& game, const std::string& name,
                     const std::string& description);
// Points the stream at the build (creating the stream) and appends the history entry and a
// "stream" event.
void advance_stream(Catalogue& catalogue, const std::string& game, const std::string& name,
                    const std::string& platform, const std::string& build_id, const std::string& who,
                    std::int64_t now);

}  // namespace tavra::testing
