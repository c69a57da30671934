#pragma once
// Perforce ticket discovery: the user and a live ticket found by running the `p4` client,
// for the build server to exchange for an access token. Nothing here is cached or written,
// and a ticket never appears in an error text.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavra/base/io_error.hpp"

namespace tavra::desktop {

struct P4Ticket {
  std::string user;
  std::string ticket;

  bool operator==(const P4Ticket&) const = default;
};

// How long one `p4` run may take: a hung client must not hang the sign-in for ever.
inline constexpr std::chrono::milliseconds p4_time_limit = std::chrono::seconds(30);

// How much of each output stream of one `p4` run is kept: its answers here are a few lines,
// and a client that prints without end must not take the memory with it.
inline constexpr std::size_t p4_output_limit = std::size_t{16} << 20;

// The ticket rule: 16 to 128 characters, each an ASCII hexadecimal digit (either case).
bool is_p4_ticket(std::string_view text);

// The lines of a run's output: split at "\n", the "\r" of a "\r\n" ending dropped; no empty
// line after a final "\n".
std::vector<std::string_view> p4_output_lines(std::string_view output);

// Runs `p4` (found on PATH) with "-p" and P4PORT first when P4PORT is set, valid UTF-8 and not
// empty, then `args`; stdin is the null device and both output streams are drained together.
// Blocks until it exits, killing it and its process group after `time_limit`. Returns its
// standard output (UTF-8, invalid sequences replaced by U+FFFD, not trimmed). Fails (kind
// other) with "running p4: {system's text} — is the p4 CLI installed?" when it cannot be
// started or waited for or runs out of time ("no answer within 30 s"), with "p4 printed too
// much: standard output longer than 16777216 bytes" ("standard error ...") when a stream
// passes p4_output_limit (the client and its group are killed then), and with its trimmed
// standard error (decoded the same way; may be empty) when it exits with a code other than 0.
// Reads the environment afresh at every call. Thread-safe (as far as the environment is not
// changed meanwhile).
// With `ticket`, the child gets it as P4PASSWD in its environment, which p4 reads like its
// "-P" option, so that the ticket never shows in the process list.
IoResult<std::string> run_p4(const std::vector<std::string>& args,
                             std::chrono::milliseconds time_limit = p4_time_limit,
                             std::optional<std::string_view> ticket = std::nullopt);

// One line of "p4 tickets", <server> " (" <user> ") " <ticket>: the trimmed user and ticket;
// none when the line has no " (" or no ") " after it, the user is empty or the ticket fails the
// ticket rule. Pure.
std::optional<P4Ticket> parse_ticket_line(std::string_view line);

// Finds a live login, one `p4` run at a time (each bounded by `time_limit`):
//   1. the known user: P4USER when it counts (set, valid UTF-8, not empty; taken untrimmed),
//      else the first "... userName " line of "p4 -Ztag info" whose trimmed rest is neither
//      empty nor "*unknown*" (a failed run leaves the user unknown);
//   2. the records of "p4 tickets" in output order, those of the known user (ASCII case
//      ignored) moved stably to the front, each checked with "-u" user "login" "-s" with
//      the ticket as P4PASSWD; the first that passes is the answer, with the record's own user;
//   3. with a known user, "-u" user "login" "-s" and then "-u" user "login" "-p", whose first
//      line that passes the ticket rule once trimmed is the ticket.
// Fails with the error of "tickets" unchanged when that run fails, else with
// "no live Perforce ticket — run `p4 login` and retry". Blocks on the child processes; call
// it on the blocking pool. Thread-safe like run_p4.
IoResult<P4Ticket> find_p4_ticket(std::chrono::milliseconds time_limit = p4_time_limit);

}  // namespace tavra::desktop
