#pragma once
// The build server's catalogue records, the JSON bodies the client sends, and their JSON forms.
//
// Reading accepts a record as an object (keys in any order, unknown keys skipped, a repeated
// key refused) or as an array of its values in field order. Each is written with
// json::write_compact: every key in field order, null for an absent value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tavra/base/io_error.hpp"
#include "tavra/json.hpp"

namespace tavra {

// Every record and body below is a plain value: safe to read from several threads at once,
// not to change while shared.
struct BuildInfo {
  std::string id;
  std::string game;
  std::string platform;
  std::optional<std::string> version;
  std::optional<std::string> rev;
  std::optional<std::string> config;
  std::uint64_t size = 0;
  std::uint64_t files = 0;
  std::uint64_t chunks = 0;
  std::string uploaded_by;
  std::int64_t created_at = 0;
  bool broken = false;
  bool pinned = false;
  std::optional<std::string> note;
  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

struct StreamInfo {
  std::string game;
  std::string name;
  std::string platform;
  std::string build_id;
  std::int64_t updated_at = 0;
  std::optional<std::string> description;
  friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

struct StreamHistoryInfo {
  std::string game;
  std::string name;
  std::string platform;
  std::string build_id;
  std::int64_t set_at = 0;
  friend bool operator==(const StreamHistoryInfo&, const StreamHistoryInfo&) = default;
};

struct EventInfo {
  std::int64_t at = 0;
  std::string who;
  std::string action;
  std::optional<std::string> game;
  std::string detail;
  friend bool operator==(const EventInfo&, const EventInfo&) = default;
};

struct LoginReply {
  std::string name;
  std::string token;
  std::optional<std::int64_t> expires_secs;
  friend bool operator==(const LoginReply&, const LoginReply&) = default;
};

struct Whoami {
  std::string name;
  friend bool operator==(const Whoami&, const Whoami&) = default;
};

// Request bodies.
struct BuildFlagsBody {
  std::optional<bool> broken;
  std::optional<bool> pinned;
  std::optional<std::string> note;
  friend bool operator==(const BuildFlagsBody&, const BuildFlagsBody&) = default;
};

struct StreamAdvanceBody {
  std::string game;
  std::string platform;
  std::string build_id;  // 32 lower-case hex characters
  friend bool operator==(const StreamAdvanceBody&, const StreamAdvanceBody&) = default;
};

struct StreamDescriptionBody {
  std::string game;
  std::string description;
  friend bool operator==(const StreamDescriptionBody&, const StreamDescriptionBody&) = default;
};

struct P4LoginBody {
  std::string user;
  std::string ticket;
  friend bool operator==(const P4LoginBody&, const P4LoginBody&) = default;
};

// Reads one record from a JSON document (the whole text, white space around it allowed).
// T is any record or body above. A failure is of kind other with the reader's message and
// " at line {} column {}" (e.g. "missing field `id` at line 1 column 2").
template <class T>
IoResult<T> read_record(std::string_view json);

// Reads a JSON array of records, in order; anything but an array fails with
// "invalid type: {}, expected a sequence"; the first bad element fails the whole list.
template <class T>
IoResult<std::vector<T>> read_record_list(std::string_view json);

// Reads a JSON array of strings (the games list).
IoResult<std::vector<std::string>> read_string_list(std::string_view json);

}  // namespace tavra

// JSON field lists, so other records (the desktop's replies, the test server) can hold these.
template <>
struct tavra::json::Record<tavra::BuildInfo> {
  using T = tavra::BuildInfo;
  static constexpr std::string_view name = "BuildInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("game", &T::game), field("platform", &T::platform), field("version", &T::version),
      field("rev", &T::rev), field("config", &T::config), field("size", &T::size), field("files", &T::files),
      field("chunks", &T::chunks), field("uploaded_by", &T::uploaded_by), field("created_at", &T::created_at),
      field("broken", &T::broken), field("pinned", &T::pinned), field("note", &T::note));
};

template <>
struct tavra::json::Record<tavra::StreamInfo> {
  using T = tavra::StreamInfo;
  static constexpr std::string_view name = "StreamInfo";
  static constexpr auto fields =
      std::make_tuple(field("game", &T::game), field("name", &T::name), field("platform", &T::platform),
                      field("build_id", &T::build_id), field("updated_at", &T::updated_at),
                      field("description", &T::description));
};

template <>
struct tavra::json::Record<tavra::StreamHistoryInfo> {
  using T = tavra::StreamHistoryInfo;
  static constexpr std::string_view name = "StreamHistoryInfo";
  static constexpr auto fields = std::make_tuple(field("game", &T::game), field("name", &T::name),
                                                 field("platform", &T::platform), field("build_id", &T::build_id),
                                                 field("set_at", &T::set_at));
};

template <>
struct tavra::json::Record<tavra::EventInfo> {
  using T = tavra::EventInfo;
  static constexpr std::string_view name = "EventInfo";
  static constexpr auto fields = std::make_tuple(field("at", &T::at), field("who", &T::who),
                                                 field("action", &T::action), field("game", &T::game),
                                                 field("detail", &T::detail));
};

template <>
struct tavra::json::Record<tavra::LoginReply> {
  using T = tavra::LoginReply;
  static constexpr std::string_view name = "LoginReply";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("token", &T::token), field("expires_secs", &T::expires_secs));
};

template <>
struct tavra::json::Record<tavra::Whoami> {
  using T = tavra::Whoami;
  static constexpr std::string_view name = "Whoami";
  static constexpr auto fields = std::make_tuple(field("name", &T::name));
};

template <>
struct tavra::json::Record<tavra::BuildFlagsBody> {
  using T = tavra::BuildFlagsBody;
  static constexpr std::string_view name = "BuildFlagsBody";
  static constexpr auto fields =
      std::make_tuple(field("broken", &T::broken), field("pinned", &T::pinned), field("note", &T::note));
};

template <>
struct tavra::json::Record<tavra::StreamAdvanceBody> {
  using T = tavra::StreamAdvanceBody;
  static constexpr std::string_view name = "StreamAdvanceBody";
  static constexpr auto fields =
      std::make_tuple(field("game", &T::game), field("platform", &T::platform), field("build_id", &T::build_id));
};

template <>
struct tavra::json::Record<tavra::StreamDescriptionBody> {
  using T = tavra::StreamDescriptionBody;
  static constexpr std::string_view name = "StreamDescriptionBody";
  static constexpr auto fields = std::make_tuple(field("game", &T::game), field("description", &T::description));
};

template <>
struct tavra::json::Record<tavra::P4LoginBody> {
  using T = tavra::P4LoginBody;
  static constexpr std::string_view name = "P4LoginBody";
  static constexpr auto fields = std::make_tuple(field("user", &T::user), field("ticket", &T::ticket));
};
