#pragma once
// The signed-in session and the checkouts the desktop manages.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tavra/json.hpp"

namespace tavra::desktop {

// One managed checkout. `path` is its identity: two targets are the same checkout exactly when
// their paths are byte-for-byte equal. Plain value; not synchronised.
struct LocalTarget {
  std::string game;      // the game selected when it was fetched
  std::string platform;  // as the fetch request gave it
  std::string name;      // the stream, or "build:{id}" for a pinned copy
  std::string path;      // the checkout folder, as checkout_destination gave it
  std::string build_id;  // as the fetch request gave it

  bool operator==(const LocalTarget&) const = default;
};

// Plain value; copies are deep and share nothing. Not synchronised (AppState guards the live one).
struct Session {
  std::string server;      // build server URL
  std::string token;       // access token; empty when signed out
  std::string build_root;  // folder below which checkouts are placed
  std::string game;        // selected game; may be empty
  std::vector<LocalTarget> targets;  // in the order first recorded

  bool operator==(const Session&) const = default;
};

}  // namespace tavra::desktop

// JSON form: {"game","platform","name","path","build_id"}, all required strings; read also as
// an array of the five strings in that order.
template <>
struct tavra::json::Record<tavra::desktop::LocalTarget> {
  using T = tavra::desktop::LocalTarget;
  static constexpr std::string_view name = "LocalTarget";
  static constexpr auto fields = std::make_tuple(field("game", &T::game), field("platform", &T::platform),
                                                 field("name", &T::name), field("path", &T::path),
                                                 field("build_id", &T::build_id));
};
