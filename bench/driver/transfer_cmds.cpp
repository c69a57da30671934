// tavra-bench push / pull / plan-fetch / plan-publish: the chunk transfers and plans against a
// real server, with the store at TAVRA_STORE.

#include <cstdio>
#include <string>

#include "commands.hpp"
#include "store_access.hpp"
#include "tavra/json.hpp"
#include "tavra/store.hpp"
#include "tavra/transfer.hpp"
#include "tavra/transfer_plan.hpp"

// Lets json::write_compact print push and pull totals as one object with chunks and bytes keys.
template <>
struct tavra::json::Record<tavra::TransferTotals> {
  static constexpr std::string_view name = "TransferTotals";
  static constexpr auto fields =
      std::make_tuple(field("chunks", &TransferTotals::chunks), field("bytes", &TransferTotals::bytes));
};

namespace tavra::bench {

namespace {

// Used for usage messages too, so a wrong argument count exits with 1 here, not the 2 that the
// catalogue commands give.
int failed(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

struct Context {
  Store store;
  ContentId id;
};

// Opens the store and parses the build id; prints the failure and returns none on error.
std::optional<Context> open_context(const std::string& build_id) {
  // The id is parsed before the store is opened, so a bad id fails without touching the store.
  auto id = id_from_hex(build_id);
  if (!id) {
    failed("invalid build ID: " + id.error());
    return std::nullopt;
  }
  auto store = open_store();
  if (!store) {
    report_error(store.error());
    return std::nullopt;
  }
  return Context{*store, *id};
}

}  // namespace

int cmd_push(const Args& args) {
  if (args.size() != 5) return failed("usage: tavra-bench push SERVER TOKEN BUILD_ID GAME PLATFORM");
  auto ctx = open_context(args[2]);
  if (!ctx) return 1;
  // An empty TOKEN argument is handed to Remote as no token rather than as an empty string.
  const Remote remote(args[0], args[1].empty() ? std::nullopt : std::optional<std::string>(args[1]));
  // Only game and platform are set; the other PublishMeta fields stay at their defaults.
  PublishMeta meta;
  meta.game = args[3];
  meta.platform = args[4];
  OpHandle op;
  auto totals = push_build(ctx->store, remote, ctx->id, meta, op);
  if (!totals) return failed(totals.error().display());
  std::printf("%s\n", json::write_compact(*totals).c_str());
  return 0;
}

int cmd_pull(const Args& args) {
  if (args.size() != 3) return failed("usage: tavra-bench pull SERVER TOKEN BUILD_ID");
  auto ctx = open_context(args[2]);
  if (!ctx) return 1;
  const Remote remote(args[0], args[1].empty() ? std::nullopt : std::optional<std::string>(args[1]));
  OpHandle op;
  auto totals = pull_build(ctx->store, remote, ctx->id, op);
  if (!totals) return failed(totals.error().display());
  std::printf("%s\n", json::write_compact(*totals).c_str());
  return 0;
}

int cmd_plan_fetch(const Args& args) {
  if (args.size() != 3) return failed("usage: tavra-bench plan-fetch SERVER TOKEN BUILD_ID");
  auto ctx = open_context(args[2]);
  if (!ctx) return 1;
  const Remote remote(args[0], args[1].empty() ? std::nullopt : std::optional<std::string>(args[1]));
  // Planning takes no OpHandle, unlike push and pull, and the plan is printed whole as compact
  // JSON.
  auto plan = plan_fetch(ctx->store, remote, ctx->id);
  if (!plan) return failed(plan.error().display());
  std::printf("%s\n", json::write_compact(*plan).c_str());
  return 0;
}

int cmd_plan_publish(const Args& args) {
  if (args.size() != 3) return failed("usage: tavra-bench plan-publish SERVER TOKEN BUILD_ID");
  auto ctx = open_context(args[2]);
  if (!ctx) return 1;
  const Remote remote(args[0], args[1].empty() ? std::nullopt : std::optional<std::string>(args[1]));
  auto plan = plan_publish(ctx->store, remote, ctx->id);
  if (!plan) return failed(plan.error().display());
  std::printf("%s\n", json::write_compact(*plan).c_str());
  return 0;
}

}  // namespace tavra::bench
