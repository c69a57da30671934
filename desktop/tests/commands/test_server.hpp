#pragma once
// The test build server the command tests run against, started on 127.0.0.1 the one way they
// all share.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavra/testing/fake_server.hpp"

namespace tavra::desktop::testing {

// Starts a server on `config`; nullptr (and a failed test) when it cannot start.
inline std::unique_ptr<::tavra::testing::FakeServer> start_test_server(::tavra::testing::FakeServerConfig config) {
  auto server = ::tavra::testing::FakeServer::start(std::move(config));
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

// A server keeping its data under `data_dir` that accepts `tokens` ({token, user name}).
inline std::unique_ptr<::tavra::testing::FakeServer> start_test_server(
    const std::filesystem::path& data_dir, std::vector<std::pair<std::string, std::string>> tokens) {
  ::tavra::testing::FakeServerConfig config;
  config.data_dir = data_dir;
  config.tokens = std::move(tokens);
  return start_test_server(std::move(config));
}

}  // namespace tavra::desktop::testing
