#pragma once
// The page's command calls that have no answer yet, and which of them outlived their page.
//
// When the page's web process ends, the calls it made keep running in the host (a fetch goes
// on to the end). The reloaded page learns of them from one "view-reloaded" event and gets each
// one's answer as a "carried-answer" event instead of a reply to a page that is gone.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/command_result.hpp"

namespace tavra::desktop {

// Not thread-safe: the host uses it on its main thread only.
class PageCalls {
 public:
  // A call of the current page; answers its id.
  std::uint64_t open(std::string name, std::string args_json);

  // The page is gone and a new one will load. Answers the payload of "view-reloaded":
  // {"calls":[{"id":n,"name":"…","args":"…"}, …]}, the calls still running, oldest first, each
  // one's arguments as the JSON text the page sent. They now belong to no page.
  std::string carry_over();

  // The call `id` has its answer. When its page is gone, answers the payload of
  // "carried-answer": {"id":n,"answer":"…"} with the answer's JSON as a text, or
  // {"id":n,"error":"…","cancelled":bool}; else nothing (the reply goes to the page as usual).
  std::optional<std::string> close(std::uint64_t id, const CommandResult& result);

 private:
  struct Call {
    std::string name;
    std::string args_json;
    bool carried = false;
  };
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Call> open_;
};

}  // namespace tavra::desktop
