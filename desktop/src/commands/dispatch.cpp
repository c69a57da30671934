#include "commands/dispatch.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "commands/catalogue.hpp"
#include "commands/command_args.hpp"
#include "commands/fetch.hpp"
#include "commands/publish.hpp"
#include "commands/quick.hpp"
#include "commands/sign_in.hpp"
#include "commands/stage.hpp"
#include "commands/storage.hpp"

namespace tavra::desktop {

namespace {

using Run = void (*)(CommandContext&, std::string_view name, const std::string& args, const Responder&);

struct Row {
  CommandInfo info;
  Run run;
};

void start(CommandContext& c, asio::awaitable<CommandResult> task, const Responder& r) {
  c.runtime.start(std::move(task), [r](CommandResult result) { r.respond(std::move(result)); });
}

// Reads the listed keys of the call as the given types, then calls `then` with them; the first
// key that cannot be read is answered and nothing runs.
template <class... T, class Then, class... Keys>
void with_args(std::string_view name, const std::string& args_json, const Responder& r, Then then, Keys... keys) {
  auto args = read_command_args(name, args_json);
  if (!args) {
    r.respond(tl::unexpected(std::move(args.error())));
    return;
  }
  std::tuple<tl::expected<T, std::string>...> values{read_argument<T>(*args, keys)...};
  std::string error;
  std::apply([&](const auto&... v) { ((error.empty() && !v ? (error = v.error(), 0) : 0), ...); }, values);
  if (!error.empty()) {
    r.respond(tl::unexpected(std::move(error)));
    return;
  }
  std::apply([&](auto&... v) { then(std::move(*v)...); }, values);
}

const std::array<Row, 20> kTable{{
    {{"login", CommandRuns::task},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<LoginRequest>(n, a, r, [&](LoginRequest q) { start(c, login(c.runtime, c.state, std::move(q)), r); },
                               "request");
     }},
    {{"p4_login", CommandRuns::task},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<P4LoginRequest>(
           n, a, r, [&](P4LoginRequest q) { start(c, p4_login(c.runtime, c.state, std::move(q)), r); }, "request");
     }},
    {{"resume", CommandRuns::task},
     [](CommandContext& c, std::string_view, const std::string&, const Responder& r) {
       start(c, resume(c.runtime, c.state), r);
     }},
    {{"logout", CommandRuns::quick},
     [](CommandContext& c, std::string_view, const std::string&, const Responder& r) { r.respond(logout(c.state)); }},
    {{"session_info", CommandRuns::quick},
     [](CommandContext& c, std::string_view, const std::string&, const Responder& r) {
       r.respond(session_info(c.state));
     }},
    {{"list_games", CommandRuns::task},
     [](CommandContext& c, std::string_view, const std::string&, const Responder& r) {
       start(c, list_games(c.runtime, c.state), r);
     }},
    {{"set_game", CommandRuns::quick},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<std::string>(n, a, r, [&](std::string game) { r.respond(set_game(c.state, std::move(game))); },
                              "game");
     }},
    {{"refresh", CommandRuns::task},
     [](CommandContext& c, std::string_view, const std::string&, const Responder& r) {
       start(c, refresh(c.runtime, c.state), r);
     }},
    {{"preflight", CommandRuns::task},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<std::string>(
           n, a, r, [&](std::string id) { start(c, preflight(c.runtime, c.state, std::move(id)), r); }, "buildId");
     }},
    {{"describe_stream", CommandRuns::task},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<std::string, std::string>(
           n, a, r,
           [&](std::string stream, std::string text) {
             start(c, describe_stream(c.runtime, c.state, std::move(stream), std::move(text)), r);
           },
           "name", "description");
     }},
    {{"destination", CommandRuns::quick},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<std::string, std::string>(
           n, a, r, [&](std::string platform, std::string checkout) { r.respond(destination(c.state, platform, checkout)); },
           "platform", "name");
     }},
    {{"fetch", CommandRuns::task},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<FetchRequest>(
           n, a, r, [&](FetchRequest q) { start(c, fetch(c.runtime, c.state, c.app, std::move(q)), r); }, "request");
     }},
    {{"stage", CommandRuns::task},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<std::string>(
           n, a, r, [&](std::string dir) { start(c, stage(c.runtime, c.state, c.app, std::move(dir)), r); },
           "directory");
     }},
    {{"publish", CommandRuns::task},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<PublishRequest>(
           n, a, r, [&](PublishRequest q) { start(c, publish(c.runtime, c.state, c.app, std::move(q)), r); },
           "request");
     }},
    {{"cancel_op", CommandRuns::quick},
     [](CommandContext& c, std::string_view, const std::string&, const Responder& r) { r.respond(cancel_op(c.state)); }},
    {{"storage", CommandRuns::task},
     [](CommandContext& c, std::string_view, const std::string&, const Responder& r) {
       start(c, storage(c.runtime, c.state), r);
     }},
    {{"clear_cache", CommandRuns::task},
     [](CommandContext& c, std::string_view, const std::string&, const Responder& r) {
       start(c, clear_cache(c.runtime, c.state), r);
     }},
    {{"delete_checkout", CommandRuns::task},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<std::string>(
           n, a, r, [&](std::string path) { start(c, delete_checkout(c.runtime, c.state, std::move(path)), r); },
           "path");
     }},
    {{"open_checkout", CommandRuns::quick},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<std::string>(n, a, r, [&](std::string path) { r.respond(open_checkout(c.state, path)); }, "path");
     }},
    {{"set_build_root", CommandRuns::quick},
     [](CommandContext& c, std::string_view n, const std::string& a, const Responder& r) {
       with_args<std::string>(n, a, r, [&](std::string root) { r.respond(set_build_root(c.state, root)); },
                              "buildRoot");
     }},
}};

const std::array<CommandInfo, 20> kInfo = [] {
  std::array<CommandInfo, 20> out{};
  for (std::size_t i = 0; i < kTable.size(); ++i) out[i] = kTable[i].info;
  return out;
}();

}  // namespace

std::span<const CommandInfo> command_table() { return kInfo; }

bool dispatch_command(CommandContext& context, std::string_view name, std::string args_json, Responder responder) {
  for (const Row& row : kTable) {
    if (row.info.name == name) {
      row.run(context, row.info.name, args_json, responder);
      return true;
    }
  }
  return false;
}

}  // namespace tavra::desktop
