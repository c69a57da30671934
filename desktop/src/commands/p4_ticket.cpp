/*
 * Runs the p4 client as a child process to find a user and a working ticket. run_p4 builds the
 * arguments and environment, and p4_output_lines and parse_ticket_line read the output.
 * find_p4_ticket tries each listed ticket, then a freshly printed one. Every candidate is checked
 * with login -s before it is returned.
 */
#include "commands/p4_ticket.hpp"

#include <algorithm>
#include <cstdlib>

#include "tavra/base/utf8.hpp"
#include "tavra/platform/child_process.hpp"
#include "tavra/base/white_space.hpp"

namespace tavra::desktop {

namespace {

// A Perforce variable counts when it is set, valid UTF-8 and not empty; never trimmed.
std::optional<std::string> p4_variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty or invalid-UTF-8 value counts as unset, so it never reaches the arguments or the
  // environment.
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // std::ranges::equal also compares lengths, so texts of different size never match.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The known user from the output of "-Ztag info".
std::optional<std::string> user_from_info(std::string_view output) {
  constexpr std::string_view tag = "... userName ";
  for (std::string_view line : p4_output_lines(output)) {
    if (!line.starts_with(tag)) continue;
    const std::string_view name = trim_white_space(line.substr(tag.size()));
    // "*unknown*" means no user is known, so that line is skipped and later lines are still tried.
    if (!name.empty() && name != "*unknown*") return std::string(name);
  }
  return std::nullopt;
}

IoError no_live_ticket() { return io_other("no live Perforce ticket — run `p4 login` and retry"); }

}  // namespace

bool is_p4_ticket(std::string_view text) {
  return text.size() >= 16 && text.size() <= 128 && std::ranges::all_of(text, is_hex_digit);
}

std::vector<std::string_view> p4_output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  // A last piece without a newline is still a line; a trailing newline leaves output empty, so no
  // empty line is added.
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(output);
      break;
    }
    std::string_view line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    output.remove_prefix(end + 1);
  }
  return lines;
}

IoResult<std::string> run_p4(const std::vector<std::string>& args, std::chrono::milliseconds time_limit,
                             std::optional<std::string_view> ticket) {
  std::vector<std::string> argv;
  // The port goes before the caller's arguments because p4 reads global options only ahead of its
  // command.
  if (std::optional<std::string> port = p4_variable("P4PORT")) {
    argv.push_back("-p");
    argv.push_back(std::move(*port));
  }
  argv.insert(argv.end(), args.begin(), args.end());

  platform::ProcessOptions options;
  options.time_limit = time_limit;
  options.output_limit = p4_output_limit;
  if (ticket) options.environment.push_back("P4PASSWD=" + std::string(*ticket));
  IoResult<platform::ProcessOutput> run = platform::run_process("p4", argv, options);
  // Output overflow arrives as invalid_data and gets its own text; every other start or wait
  // failure gets the installation hint.
  if (!run && run.error().kind == ErrorKind::invalid_data) return fail_other("p4 printed too much: " + run.error().message);
  if (!run) return fail_other("running p4: " + run.error().display() + " — is the p4 CLI installed?");
  if (run->exit_code != 0) return fail_other(std::string(trim_white_space(utf8_lossy(run->standard_error))));
  return utf8_lossy(run->standard_output);
}

std::optional<P4Ticket> parse_ticket_line(std::string_view line) {
  // "host:1666 (builder) ABCDEF0123456789": rest starts at "builder", the close is found at ") ",
  // the user is "builder", and the 16-digit ticket passes the rule.
  const std::size_t open = line.find(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(open + 2);
  const std::size_t close = rest.find(") ");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view user = trim_white_space(rest.substr(0, close));
  const std::string_view ticket = trim_white_space(rest.substr(close + 2));
  if (user.empty() || !is_p4_ticket(ticket)) return std::nullopt;
  return P4Ticket{std::string(user), std::string(ticket)};
}

IoResult<P4Ticket> find_p4_ticket(std::chrono::milliseconds time_limit) {
  std::optional<std::string> user = p4_variable("P4USER");
  if (!user) {
    // A failed info run is ignored: the user stays unknown and only the ticket list can answer.
    if (IoResult<std::string> info = run_p4({"-Ztag", "info"}, time_limit)) user = user_from_info(*info);
  }

  IoResult<std::string> listed = run_p4({"tickets"}, time_limit);
  // Only this failure is passed on unchanged; every later failure collapses into the
  // no-live-ticket text.
  if (!listed) return fail(std::move(listed.error()));
  std::vector<P4Ticket> records;
  for (std::string_view line : p4_output_lines(*listed)) {
    if (std::optional<P4Ticket> record = parse_ticket_line(line)) records.push_back(std::move(*record));
  }
  // The partition is stable, so records keep their listed order within each group; fewer than two
  // records need no reordering.
  if (user && records.size() >= 2) {
    std::ranges::stable_partition(records,
                                  [&](const P4Ticket& r) { return equal_ignoring_ascii_case(r.user, *user); });
  }

  for (P4Ticket& record : records) {
    // Each record is checked with its own user and ticket; the first live one wins, even when its
    // user differs from the known one.
    if (run_p4({"-u", record.user, "login", "-s"}, time_limit, record.ticket)) return std::move(record);
  }

  // Fallback with a known user: login -s must confirm a live login before login -p prints its
  // ticket.
  if (!user) return fail(no_live_ticket());
  if (!run_p4({"-u", *user, "login", "-s"}, time_limit)) return fail(no_live_ticket());
  IoResult<std::string> printed = run_p4({"-u", *user, "login", "-p"}, time_limit);
  if (!printed) return fail(no_live_ticket());
  for (std::string_view line : p4_output_lines(*printed)) {
    const std::string_view ticket = trim_white_space(line);
    // Other printed lines are skipped; a line counts only once it is trimmed and passes the ticket
    // rule.
    if (is_p4_ticket(ticket)) return P4Ticket{std::move(*user), std::string(ticket)};
  }
  return fail(no_live_ticket());
}

}  // namespace tavra::desktop
