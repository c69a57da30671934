/*
 * Tests Perforce ticket discovery: parse_ticket_line on single lines of `p4 tickets`,
 * find_p4_ticket as an exact ordered list of p4 runs, and run_p4's handling of output. The
 * fixture's FakeP4 answers runs from rules keyed by argument list and records every run it sees.
 * So each scenario sets P4USER and P4PORT, installs its rules, clears the run log, calls
 * find_p4_ticket, and compares both the outcome and the runs. The last tests drive run_p4 against
 * a missing binary, invalid UTF-8, mebibytes on both pipes, the output cap and a client that never
 * answers.
 */
#include "commands/p4_ticket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fake_p4.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace {

using tavra::desktop::find_p4_ticket;
using tavra::desktop::P4Ticket;
using tavra::desktop::parse_ticket_line;
using tavra::desktop::run_p4;
using tavra::desktop::testing::FakeP4;
using tavra::desktop::testing::P4Rule;
using tavra::desktop::testing::p4_fails;
using tavra::desktop::testing::p4_ok;
using tavra::testing::ScopedEnv;
using tavra::testing::TempFolder;
using Runs = std::vector<std::vector<std::string>>;

// The exact error find_p4_ticket gives when no candidate passes `login -s`, and also when the
// `login -p` fallback is skipped, fails or prints no valid ticket.
const std::string kNoLive = "no live Perforce ticket — run `p4 login` and retry";
// Sixteen hex digits is the lower bound: kT1.substr(1), with 15 digits, is rejected below.
const std::string kT1 = "0123456789abcdef";                   // 16, the shortest ticket
const std::string kT2 = "FEDCBA9876543210aB";                 // mixed case
const std::string kT3 = "00112233445566778899AABBCCDDEEFF";
// 128 hex digits, the upper bound: appending one more digit makes the line invalid.
const std::string kT128 = std::string(64, 'a') + std::string(64, '9');

// Arguments of the run that checks one candidate ticket. The ticket travels as P4PASSWD, which the
// recorded run lists before every flag; with P4PORT set, `-p` and its value go between it and
// `-u`.
std::vector<std::string> check(const std::string& user, const std::string& ticket) {
  return {"P4PASSWD=" + ticket, "-u", user, "login", "-s"};
}
// Run only when P4USER is unset or empty, to learn the user from its `userName` field.
const std::vector<std::string> kInfo = {"-Ztag", "info"};
const std::vector<std::string> kTickets = {"tickets"};

// A line splits at the first " (" and the first ") " after it. The trimmed text between them is
// the user and must not be empty; the trimmed rest must be 16 to 128 hex digits in either case.
// For example, in "(x) (builder) …" the first " (" is the one before "builder", so the leading
// "(x)" is only host text.
TEST(ParseTicketLine, SplitsAtTheFirstMarkersAndAppliesTheTicketRule) {
  struct Case {
    std::string line;
    std::optional<P4Ticket> want;
  };
  const Case cases[] = {
      {"perforce:1666 (builder) " + kT1, P4Ticket{"builder", kT1}},
      {"host (  spaced user ) \t" + kT2 + " ", P4Ticket{"spaced user", kT2}},
      {"a (b) (c) " + kT1, std::nullopt},  // the user is "b", the ticket "(c) ..."
      {"(x) (builder) " + kT1, P4Ticket{"builder", kT1}},
      {"x (builder) " + kT128, P4Ticket{"builder", kT128}},
      {"x (builder) " + kT1.substr(1), std::nullopt},  // 15 digits
      {"x (builder) " + kT128 + "a", std::nullopt},    // 129 digits
      {"x (builder) 0123456789abcdeg", std::nullopt},
      {"x (builder) 01234567 89abcdef", std::nullopt},
      {"x (builder) \u00c4123456789abcdef", std::nullopt},
      {"x (builder)" + kT1, std::nullopt},  // no ") "
      {"x(builder) " + kT1, std::nullopt},  // no " ("
      {"x ( ) " + kT1, std::nullopt},       // empty user
      {"", std::nullopt},
  };
  // SCOPED_TRACE prints the failing line next to the mismatch, because every case shares this
  // single EXPECT.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_ticket_line(c.line), c.want);
  }
}

// folder_ is declared before p4_, so it is already built when p4_ is constructed with its path.
class P4TicketTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  FakeP4 p4_{folder_.path()};
};

// Every step of the discovery as runs of the fake client: what was asked, in which order,
// and what came back.
TEST_F(P4TicketTest, DiscoveryScenarios) {
  // A nullopt variable is left unset for the run, while an empty string sets it empty; the
  // scenarios show that both count as unset.
  struct Scenario {
    const char* name;
    std::optional<std::string> p4user;
    std::optional<std::string> p4port;
    std::vector<P4Rule> rules;
    std::variant<P4Ticket, std::string> want;  // the ticket, or the error text
    // Every argument list the fake client received, in order. A check with no matching rule fails,
    // so the list also shows which candidates were tried.
    Runs runs;
  };
  // Rules traced here: the known user's records are tried first, matched ignoring ASCII case, and
  // the rest keep their listed order. Each check uses the record's own user, and the first live
  // record wins. If none is live and a user is known, `-u user login -s` runs, then `login -p`,
  // whose output must contain a line that is a valid ticket once trimmed. Example: with userName
  // builder and tester, BUILDER and builder records, the checks run BUILDER, builder, tester, then
  // the fallback. A failed info run is ignored; a failed tickets run ends discovery with its
  // trimmed standard error.
  const Scenario scenarios[] = {
      {"P4USER counts: info is skipped, the first live record wins",
       "builder",
       std::nullopt,
       {p4_ok(kTickets, "perforce:1666 (builder) " + kT1 + "\n"), p4_ok(check("builder", kT1))},
       P4Ticket{"builder", kT1},
       {kTickets, check("builder", kT1)}},
      {"an empty P4USER counts as unset: info names the user, whose records go first",
       "",
       std::nullopt,
       {p4_ok(kInfo, "... serverAddress perforce:1666\n... userName builder\n"),
        p4_ok(kTickets, "p (other) " + kT1 + "\np (builder) " + kT2 + "\n"), p4_ok(check("builder", kT2)),
        p4_ok(check("other", kT1))},
       P4Ticket{"builder", kT2},
       {kInfo, kTickets, check("builder", kT2)}},
      {"P4USER keeps its blanks, also in the fallback",
       " builder ",
       std::nullopt,
       {p4_ok(kTickets, ""), p4_ok({"-u", " builder ", "login", "-s"}), p4_ok({"-u", " builder ", "login", "-p"}, kT1 + "\n")},
       P4Ticket{" builder ", kT1},
       {kTickets, {"-u", " builder ", "login", "-s"}, {"-u", " builder ", "login", "-p"}}},
      {"P4PORT counts: -p and its value come first on every run",
       std::nullopt,
       " ssl:perforce:1666",
       {p4_fails({"-p", " ssl:perforce:1666", "-Ztag", "info"}),
        p4_ok({"-p", " ssl:perforce:1666", "tickets"}, "p (builder) " + kT1 + "\n"),
        p4_ok({"P4PASSWD=" + kT1, "-p", " ssl:perforce:1666", "-u", "builder", "login", "-s"})},
       P4Ticket{"builder", kT1},
       {{"-p", " ssl:perforce:1666", "-Ztag", "info"},
        {"-p", " ssl:perforce:1666", "tickets"},
        {"P4PASSWD=" + kT1, "-p", " ssl:perforce:1666", "-u", "builder", "login", "-s"}}},
      {"an empty P4PORT adds no -p",
       "builder",
       "",
       {p4_ok(kTickets, "p (builder) " + kT1 + "\n"), p4_ok(check("builder", kT1))},
       P4Ticket{"builder", kT1},
       {kTickets, check("builder", kT1)}},
      {"the known user's records first, ASCII case ignored, listed order kept otherwise",
       std::nullopt,
       std::nullopt,
       {p4_ok(kInfo, "... userName builder\n"),
        p4_ok(kTickets, "p (tester) " + kT1 + "\np (BUILDER) " + kT2 + "\np (builder) " + kT3 + "\n")},
       kNoLive,
       {kInfo, kTickets, check("BUILDER", kT2), check("builder", kT3), check("tester", kT1),
        {"-u", "builder", "login", "-s"}}},
      {"a live record of another user is returned with that user",
       "builder",
       std::nullopt,
       {p4_ok(kTickets, "p (tester) " + kT1 + "\np (builder) " + kT2 + "\n"), p4_fails(check("builder", kT2), "expired"),
        p4_ok(check("tester", kT1))},
       P4Ticket{"tester", kT1},
       {kTickets, check("builder", kT2), check("tester", kT1)}},
      {"lines ending in CRLF read like lines ending in LF",
       std::nullopt,
       std::nullopt,
       {p4_ok(kInfo, "... userName builder\r\n... clientName ws\r\n"),
        p4_ok(kTickets, "p (tester) " + kT1 + "\r\np (builder) " + kT2 + "\r\n"), p4_ok(check("builder", kT2))},
       P4Ticket{"builder", kT2},
       {kInfo, kTickets, check("builder", kT2)}},
      {"only records with a user and a valid ticket are tried",
       "u",
       std::nullopt,
       {p4_ok(kTickets, "no marks " + kT1 + "\n" + "p (u " + kT1 + "\n" + "p (u)" + kT1 + "\n" + "p () " + kT1 +
                            "\n" + "p (u) " + kT1.substr(1) + "\n" + "p (u) " + kT128 + "f\n" +
                            "p (u) 0123456789abcdeg\n" + "p (u) 01234567 89abcdef\n" +
                            "p (u) \u00c4123456789abcdef\n" + "p (u) " + kT1 + "\n" + "p (u) " + kT128 + "\n" +
                            "p (u) " + kT2)},
       kNoLive,
       {kTickets, check("u", kT1), check("u", kT128), check("u", kT2), {"-u", "u", "login", "-s"}}},
      {"a userName of *unknown* or blank is passed over; a later one sets the user",
       std::nullopt,
       std::nullopt,
       {p4_ok(kInfo, "... userName *unknown*\n... userName   \n... userName builder\n... userName other\n"),
        p4_ok(kTickets, "p (tester) " + kT1 + "\np (builder) " + kT2 + "\n"), p4_ok(check("builder", kT2))},
       P4Ticket{"builder", kT2},
       {kInfo, kTickets, check("builder", kT2)}},
      {"nothing listed and no user known: exactly two runs",
       std::nullopt,
       std::nullopt,
       {p4_fails(kInfo, "connect failed"), p4_ok(kTickets, "")},
       kNoLive,
       {kInfo, kTickets}},
      {"known user without records: login -s, then the ticket line that login -p prints",
       "builder",
       std::nullopt,
       {p4_ok(kTickets, ""), p4_ok({"-u", "builder", "login", "-s"}, "User builder ticket expires in 11 hours.\n"),
        p4_ok({"-u", "builder", "login", "-p"}, "Enter password: " + kT3.substr(1) + "\n  " + kT3 + " \r\n")},
       P4Ticket{"builder", kT3},
       {kTickets, {"-u", "builder", "login", "-s"}, {"-u", "builder", "login", "-p"}}},
      {"known user whose login -s fails: login -p is not run",
       "builder",
       std::nullopt,
       {p4_ok(kTickets, ""), p4_fails({"-u", "builder", "login", "-s"}, "Your session has expired"),
        p4_ok({"-u", "builder", "login", "-p"}, kT1 + "\n")},
       kNoLive,
       {kTickets, {"-u", "builder", "login", "-s"}}},
      {"known user whose login -p fails",
       "builder",
       std::nullopt,
       {p4_ok(kTickets, ""), p4_ok({"-u", "builder", "login", "-s"}),
        {{"-u", "builder", "login", "-p"}, 1, kT1 + "\n", "Password invalid.", false, 0}},
       kNoLive,
       {kTickets, {"-u", "builder", "login", "-s"}, {"-u", "builder", "login", "-p"}}},
      {"known user whose login -p prints no ticket",
       "builder",
       std::nullopt,
       {p4_ok(kTickets, ""), p4_ok({"-u", "builder", "login", "-s"}),
        p4_ok({"-u", "builder", "login", "-p"}, "Enter password:\n" + kT1.substr(1) + "\n")},
       kNoLive,
       {kTickets, {"-u", "builder", "login", "-s"}, {"-u", "builder", "login", "-p"}}},
      {"tickets fails: its standard error, trimmed, is the error",
       "builder",
       std::nullopt,
       {{kTickets, 1, "p (builder) " + kT1 + "\n", "  Perforce client error:\n\tConnect to server failed.\r\n", false,
         0}},
       std::string("Perforce client error:\n\tConnect to server failed."),
       {kTickets}},
      {"tickets fails with nothing but blanks on standard error: an empty error",
       "builder",
       std::nullopt,
       {p4_fails(kTickets, " \n\t")},
       std::string(),
       {kTickets}},
  };
  // ScopedEnv restores both variables at the end of each pass, so one scenario's environment never
  // leaks into the next.
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    ScopedEnv user("P4USER", s.p4user);
    ScopedEnv port("P4PORT", s.p4port);
    // The rules are replaced and the log emptied for each scenario, so runs() holds only this
    // scenario's calls.
    p4_.set_rules(s.rules);
    p4_.clear_runs();
    auto got = find_p4_ticket();
    if (const P4Ticket* want = std::get_if<P4Ticket>(&s.want)) {
      // This ASSERT ends the whole test at the first broken scenario, printing the error message
      // that came back.
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got) << got->user;
      // Every failure seen here has ErrorKind::other; only the message tells the cases apart.
      EXPECT_EQ(got.error().kind, tavra::ErrorKind::other);
      EXPECT_EQ(got.error().message, std::get<std::string>(s.want));
    }
    EXPECT_EQ(p4_.runs(), s.runs);
  }
}

// Standard output comes back byte for byte, blanks and newline included, with invalid UTF-8
// replaced by U+FFFD. Only the error text from standard error is trimmed. In "\xc3\x28", the lead
// byte is not followed by a continuation byte, so it becomes U+FFFD and "(" stays.
TEST_F(P4TicketTest, OutputIsDecodedLossilyAndOnlyTheErrorIsTrimmed) {
  p4_.set_rules({p4_ok({"a"}, "  ok \xff\n"), p4_fails({"b"}, "  bad \xc3\x28 \n")});
  auto out = run_p4({"a"});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "  ok \uFFFD\n");
  auto err = run_p4({"b"});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "bad \uFFFD(");
}

TEST_F(P4TicketTest, WithoutP4OnThePathTheStartFailureIsTheError) {
  TempFolder empty;
  // With PATH pointing at an empty folder, p4 cannot be started, and the error wraps the OS text
  // in "running p4: …" with an install hint.
  ScopedEnv path("PATH", empty.path().string());
  auto got = find_p4_ticket();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "running p4: No such file or directory (os error 2) — is the p4 CLI installed?");
}

// A reader that drains one stream before the other stalls here: the fake fills both pipes.
TEST_F(P4TicketTest, SeveralMebibytesOnBothStreamsAreReadWhole) {
  // 6 << 20 is 6,291,456 bytes of filler per stream, far more than a pipe holds.
  constexpr std::size_t kFiller = 6u << 20;
  ScopedEnv user("P4USER", "builder");
  const std::string listed = "p (builder) " + kT1 + "\n";
  P4Rule tickets = p4_ok(kTickets, listed);
  // The filler comes before the listing on standard output, as the size and substr checks show.
  // The tickets run still exits successfully, so the warning on standard error does not turn it
  // into a failure.
  tickets.filler = kFiller;
  tickets.err = "warning\n";
  p4_.set_rules({tickets, p4_ok(check("builder", kT1))});
  auto out = run_p4(kTickets);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->size(), kFiller + listed.size());
  // After the filler, the listing is still parsed as a live record by discovery.
  EXPECT_EQ(out->substr(kFiller), listed);
  auto got = find_p4_ticket();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (P4Ticket{"builder", kT1}));
}

// The cap holds what the fake prints on each stream: filler up to it on both, then the listing
// past it on standard output only.
TEST_F(P4TicketTest, OutputPastTheCapFailsWithItsOwnText) {
  ScopedEnv user("P4USER", "builder");
  P4Rule tickets = p4_ok(kTickets, "p (builder) " + kT1 + "\n");
  // With filler equal to p4_output_limit (16777216 bytes), standard error holds exactly the limit
  // and passes. Standard output gets the limit plus the 29-byte listing, so only standard output
  // is named in the error.
  tickets.filler = tavra::desktop::p4_output_limit;
  p4_.set_rules({tickets});
  auto got = find_p4_ticket();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "p4 printed too much: standard output longer than 16777216 bytes");
  // The over-long tickets run ends discovery: no check follows it.
  EXPECT_EQ(p4_.runs(), Runs{kTickets});
}

TEST_F(P4TicketTest, AClientThatNeverAnswersFailsAtTheTimeLimit) {
  ScopedEnv user("P4USER", "builder");
  P4Rule tickets = p4_ok(kTickets, "p (builder) " + kT1 + "\n");
  tickets.hang = true;
  p4_.set_rules({tickets});
  // find_p4_ticket takes the time limit as an argument. The error reports the limit in whole
  // seconds and gives the same install hint as a failed start.
  auto got = find_p4_ticket(std::chrono::seconds(1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "running p4: no answer within 1 s — is the p4 CLI installed?");
  EXPECT_EQ(p4_.runs(), Runs{kTickets});
}

}  // namespace
