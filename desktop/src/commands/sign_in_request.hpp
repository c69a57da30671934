#pragma once
// The argument and reply records of the sign-in commands.

#include <string>
#include <string_view>
#include <tuple>

#include <tl/expected.hpp>

#include "tavra/json.hpp"

namespace tavra::desktop {

// The argument of login. Plain value; safe to copy between threads.
struct LoginRequest {
  std::string server;      // "server"
  std::string token;       // "token": used exactly as typed
  std::string build_root;  // "buildRoot"
  friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

// The argument of p4_login. Plain value.
struct P4LoginRequest {
  std::string server;      // "server"
  std::string build_root;  // "buildRoot"
  friend bool operator==(const P4LoginRequest&, const P4LoginRequest&) = default;
};

// The reply of login, p4_login and resume: the name the server reports. Plain value.
struct LoginResult {
  std::string user;  // "user"
  friend bool operator==(const LoginResult&, const LoginResult&) = default;
};

// Read the JSON text of a request: an object with every key once, each a string (unknown keys
// skipped), or an array of the values in key order. Fail with the JSON reader's text
// ("missing field `buildRoot` at line 1 column 40").
tl::expected<LoginRequest, std::string> read_login_request(std::string_view json_text);
tl::expected<P4LoginRequest, std::string> read_p4_login_request(std::string_view json_text);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::LoginRequest> {
  using T = tavra::desktop::LoginRequest;
  static constexpr std::string_view name = "LoginRequest";
  static constexpr auto fields =
      std::make_tuple(field("server", &T::server), field("token", &T::token), field("buildRoot", &T::build_root));
};

template <>
struct tavra::json::Record<tavra::desktop::P4LoginRequest> {
  using T = tavra::desktop::P4LoginRequest;
  static constexpr std::string_view name = "P4LoginRequest";
  static constexpr auto fields = std::make_tuple(field("server", &T::server), field("buildRoot", &T::build_root));
};

template <>
struct tavra::json::Record<tavra::desktop::LoginResult> {
  using T = tavra::desktop::LoginResult;
  static constexpr std::string_view name = "LoginResult";
  static constexpr auto fields = std::make_tuple(field("user", &T::user));
};
