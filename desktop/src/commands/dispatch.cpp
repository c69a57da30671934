/*
 * Turns a command name and its JSON arguments text into a call of the matching command function.
 * Each Row of the constexpr table pairs a CommandInfo with its argument keys and a run function
 * instantiated for that command. arguments_of deduces the parameter types from the function
 * pointer, and args_of reads each key as its type. run then either calls the command at once and
 * responds (quick), or starts read_then_run on the runtime and responds when the task ends.
 */
#include "commands/dispatch.hpp"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/cancel_op.hpp"
#include "commands/catalogue.hpp"
#include "commands/command_args.hpp"
#include "commands/fetch.hpp"
#include "commands/publish.hpp"
#include "commands/selection.hpp"
#include "commands/session_info.hpp"
#include "commands/sign_in.hpp"
#include "commands/stage.hpp"
#include "commands/storage.hpp"

namespace tavra::desktop {

namespace {

// Declared first because Run's signature takes a Row while Row holds a Run.
struct Row;
using Run = void (*)(CommandContext&, const Row&, std::string args_json, const Responder&);

struct Row {
  CommandInfo info;
  // Two slots hold the most keys any command names (describe_stream); slots a shorter row leaves
  // empty are never read, since row checks one key per argument.
  std::array<std::string_view, 2> keys;  // the argument keys, in the command's parameter order
  Run run;
};

// The argument types of a command, after its context.
template <class F>
struct Arguments;
// Matches plain function pointers only; the first parameter (the context) is dropped and the rest
// are decayed, so a std::string taken by value becomes a std::string element.
template <class R, class C, class... A>
struct Arguments<R (*)(C, A...)> {
  using types = std::tuple<std::decay_t<A>...>;
};
template <auto Command>
using arguments_of = typename Arguments<decltype(Command)>::types;

// Reads the row's keys as the command's argument types; the first key that cannot be read
// is the error.
template <class... T, std::size_t... I>
tl::expected<std::tuple<T...>, std::string> read_args(const Row& row, const std::string& args_json, std::tuple<T...>*,
                                                      std::index_sequence<I...>) {
  auto args = read_command_args(row.info.name, args_json);
  if (!args) return tl::unexpected(std::move(args.error()));
  // Every key is read even after one fails; the fold below keeps only the first error in key
  // order, so describe_stream with both keys missing names `name`.
  std::tuple<tl::expected<T, std::string>...> values{read_argument<T>(*args, row.keys[I])...};
  std::string error;
  std::apply([&](const auto&... v) { ((error.empty() && !v ? (error = v.error(), 0) : 0), ...); }, values);
  if (!error.empty()) return tl::unexpected(std::move(error));
  return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, values);
}

template <auto Command>
tl::expected<arguments_of<Command>, std::string> args_of(const Row& row, const std::string& args_json) {
  using Args = arguments_of<Command>;
  return read_args(row, args_json, static_cast<Args*>(nullptr), std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// A task reads its arguments on a worker, so a large text holds up no caller (the window's
// main thread); what cannot be read is answered before any command code runs.
template <auto Command>
asio::awaitable<CommandResult> read_then_run(CommandContext c, const Row* row, std::string args_json) {
  auto values = args_of<Command>(*row, args_json);
  if (!values) co_return tl::unexpected(std::move(values.error()));
  // The arguments are moved into the command, which takes them by value; the task is built inside
  // the lambda and awaited outside it.
  auto task = std::apply([&](auto&... v) { return Command(c, std::move(v)...); }, *values);
  co_return co_await std::move(task);
}

template <auto Command, CommandRuns Runs>
void run(CommandContext& c, const Row& row, std::string args_json, const Responder& r) {
  if constexpr (Runs == CommandRuns::quick) {
    auto values = args_of<Command>(row, args_json);
    if (!values) {
      r.respond(tl::unexpected(std::move(values.error())));
      return;
    }
    r.respond(std::apply([&](auto&... v) { return Command(c, std::move(v)...); }, *values));
  } else {
    // The row pointer stays valid because rows live in the static kTable; the responder is
    // captured by value so the completion still has it after this call returns.
    c.runtime.start(read_then_run<Command>(c, &row, std::move(args_json)),
                    [r](CommandResult result) { r.respond(std::move(result)); });
  }
}

template <auto Command, CommandRuns Runs, class... Keys>
constexpr Row row(std::string_view name, Keys... keys) {
  static_assert(sizeof...(Keys) == std::tuple_size_v<arguments_of<Command>>, "one key per argument");
  return {{name, Runs}, {std::string_view(keys)...}, &run<Command, Runs>};
}

// A quick command answers on the calling thread; a task is started on the runtime.
template <auto Command, class... Keys>
constexpr Row quick(std::string_view name, Keys... keys) {
  return row<Command, CommandRuns::quick>(name, keys...);
}
template <auto Command, class... Keys>
constexpr Row task(std::string_view name, Keys... keys) {
  return row<Command, CommandRuns::task>(name, keys...);
}

constexpr std::array kTable{
    task<&login>("login", "request"),
    task<&p4_login>("p4_login", "request"),
    task<&resume>("resume"),
    quick<&logout>("logout"),
    quick<&session_info>("session_info"),
    task<&list_games>("list_games"),
    quick<&set_game>("set_game", "game"),
    task<&refresh>("refresh"),
    task<&preflight>("preflight", "buildId"),
    task<&describe_stream>("describe_stream", "name", "description"),
    quick<&destination>("destination", "platform", "name"),
    task<&fetch>("fetch", "request"),
    task<&stage>("stage", "directory"),
    task<&upload_price>("upload_price", "buildId"),
    task<&publish>("publish", "request"),
    quick<&cancel_op>("cancel_op"),
    task<&storage>("storage"),
    task<&clear_cache>("clear_cache"),
    task<&delete_checkout>("delete_checkout", "path"),
    quick<&open_checkout>("open_checkout", "path"),
    quick<&set_build_root>("set_build_root", "buildRoot"),
};

// Built at compile time from kTable, so command_table can return a span over static storage.
constexpr auto kInfo = [] {
  std::array<CommandInfo, kTable.size()> out{};
  for (std::size_t i = 0; i < kTable.size(); ++i) out[i] = kTable[i].info;
  return out;
}();

}  // namespace

std::span<const CommandInfo> command_table() { return kInfo; }

// A linear search over the 21 rows; the first row whose name matches exactly wins.
bool dispatch_command(CommandContext& context, std::string_view name, std::string args_json, Responder responder) {
  for (const Row& row : kTable) {
    if (row.info.name == name) {
      row.run(context, row, std::move(args_json), responder);
      return true;
    }
  }
  return false;
}

}  // namespace tavra::desktop
