#include "commands/publish.hpp"

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/destination.hpp"
#include "app/local_store.hpp"
#include "commands/connection_words.hpp"
#include "tavra/base/content_id.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/size_text.hpp"
#include "tavra/records.hpp"
#include "tavra/remote.hpp"
#include "tavra/text_rule.hpp"
#include "tavra/transfer.hpp"
#include "tavra/base/white_space.hpp"

namespace tavra::desktop {

namespace {

// Trimmed; blank or missing is absent.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The limits on what goes to the server, checked before anything is sent: the texts of the
// fetch rule for the platform and the stream (so that the build can be fetched), then the
// text rule for the other fields, as they will be sent (trimmed).
std::optional<std::string> broken_field(const std::string& game, std::string_view platform,
                                        const PublishRequest& request) {
  const std::optional<std::string> stream = present(request.stream);
  if (auto broken = checkout_names_error(game, platform, stream.value_or(""))) return broken;
  const std::tuple<std::string_view, const std::optional<std::string>&, std::size_t> fields[] = {
      {"version", request.version, max_build_field_bytes},
      {"source revision", request.rev, max_build_field_bytes},
      {"configuration", request.config, max_build_field_bytes},
      {"release note", request.note, max_release_note_bytes},
  };
  for (const auto& [what, text, limit] : fields) {
    const std::optional<std::string> sent = present(text);
    if (!sent) continue;
    if (auto broken = text_rule_error(what, *sent, limit)) return broken;
  }
  return std::nullopt;
}

}  // namespace

tl::expected<std::string, CommandFailure> publish_job(const PublishJobInput& input, OpHandle& op, PhaseCell* phase) {
  auto id = id_from_hex(input.build_id);
  if (!id) return tl::unexpected("invalid build ID: " + id.error());
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  // A cleared cache takes the staged build with it: say so rather than the store's bare
  // "No such file or directory", and before anything reaches the server.
  if (auto manifest = file_info(path_text(store->manifest_path(*id))); !manifest && manifest.error().os_code == ENOENT) {
    return tl::unexpected("staged build " + input.build_id.substr(0, 10) +
                          " is gone from the local cache \u2014 stage the folder again");
  }
  const Remote remote(input.server, input.token);

  const PublishMeta meta{input.game, input.platform, present(input.version), present(input.rev),
                         present(input.config)};
  const auto publishing = [phase] {
    if (phase == nullptr) return;
    if (auto label = phase->lock()) *label = "publish";
  };
  auto pushed = push_build(*store, remote, *id, meta, op, publishing);
  if (!pushed) {
    // Says that the publish failed, and why in words where nothing answers; a cancel keeps its text.
    if (pushed.error().kind == ErrorKind::cancelled) return tl::unexpected(command_failure(pushed.error()));
    return tl::unexpected("publish failed: " + connection_words(input.server, pushed.error()));
  }

  // The build is on the server from here on; what fails later says so and undoes nothing.
  const std::optional<std::string> note = present(input.note);
  if (note || input.pinned) {
    BuildFlagsBody flags;
    if (input.pinned) flags.pinned = true;
    flags.note = note;
    if (auto set = remote.set_build_flags(*id, flags); !set)
      return tl::unexpected("build uploaded, but flagging it failed: " + set.error().display());
  }

  const std::optional<std::string> stream = present(input.stream);
  if (stream) {
    if (auto moved = remote.advance_stream(input.game, *stream, input.platform, *id); !moved)
      return tl::unexpected("build uploaded, but advancing " + *stream + " failed: " + moved.error().display());
  }

  // The id as the request gave it: its letter case is kept.
  std::string answer = "Published " + input.build_id.substr(0, 10) + " \u2014 uploaded " + fmt_bytes(pushed->bytes);
  if (stream) answer += ", advanced " + *stream;
  return answer;
}

asio::awaitable<CommandResult> publish(CommandContext context, PublishRequest request) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  std::shared_ptr<AppHandle>& app = context.app;
  auto session = copy_session(state);
  if (!session) co_return tl::unexpected(std::move(session.error()));
  const std::string_view platform = trim_white_space(request.platform);
  if (platform.empty() || session->game.empty())
    co_return tl::unexpected(std::string("game and platform are required"));
  if (auto broken = broken_field(session->game, platform, request)) co_return tl::unexpected(std::move(*broken));

  PublishJobInput input{std::move(request.build_id), std::move(session->server), std::move(session->token),
                        std::move(session->game),    std::string(platform),     std::move(request.version),
                        std::move(request.rev),      std::move(request.config), std::move(request.stream),
                        std::move(request.note),     request.pinned};
  auto job = [input = std::move(input)](std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell> phase) {
    return publish_job(input, *op, phase.get());
  };
  auto answer = co_await run_operation(rt, std::move(app), state, std::string("upload"), std::move(job));
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return json::write_compact(*answer);
}

}  // namespace tavra::desktop
