// The host's parts that need no window: embedded assets, the page's replies, kept events and
// the responder.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/responder.hpp"
#include "app_icons.hpp"
#include "host/host.hpp"
#include "host/page_calls.hpp"
#include "host/page_event_buffer.hpp"
#include "host/page_reply.hpp"
#include "host/view_stops.hpp"
#include "host_test_page.hpp"

namespace tavra::desktop {
namespace {

// The page must be smaller compressed than its recorded size and decompress to exactly that size.
TEST(EmbeddedAssets, BuildTimeTableDecompressesToTheSourceFiles) {
  const AssetTable table = host_test_page();
  const EmbeddedAsset* page = find_asset(table, "/selftest.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_LT(page->compressed.size(), page->size);
  auto bytes = decompress_asset(*page);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), page->size);
  EXPECT_NE(bytes->find("Tavra host self-test"), std::string::npos);
  ASSERT_NE(find_asset(table, "/selftest.js"), nullptr);
  EXPECT_EQ(find_asset(table, "/selftest.js")->content_type, "text/javascript; charset=utf-8");
  // Exact paths only.
  for (const char* path : {"", "/", "selftest.html", "/SELFTEST.html", "/selftest.html/", "/./selftest.html"}) {
    // Lookups need the stored path byte for byte: no trimming of slashes, no case folding, no dot
    // segments.
    EXPECT_EQ(find_asset(table, path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, ApplicationIconInSevenSizes) {
  std::set<std::string> paths;
  for (const EmbeddedAsset& icon : app_icons()) {
    paths.insert(std::string(icon.path));
    EXPECT_EQ(icon.content_type, "image/png");
    auto bytes = decompress_asset(icon);
    ASSERT_TRUE(bytes);
    // A PNG file starts with one byte followed by the letters "PNG", so characters 1 to 3 identify
    // it.
    EXPECT_EQ(bytes->substr(1, 3), "PNG");
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/icon-16.png", "/icon-24.png", "/icon-32.png", "/icon-48.png",
                                          "/icon-64.png", "/icon-128.png", "/icon-256.png"}));
  // The main window is configured with one icon per embedded size.
  EXPECT_EQ(main_window_config().icons.size(), 7u);
}

TEST(EmbeddedAssets, DamagedStreamIsAnErrorNotAShortFile) {
  const EmbeddedAsset& good = *find_asset(host_test_page(), "/selftest.html");
  // Dropping the last four bytes cuts the compressed stream short.
  std::vector<unsigned char> cut(good.compressed.begin(), good.compressed.end() - 4);
  const EmbeddedAsset truncated{good.path, good.content_type, cut, good.size};
  // decompress_asset must fail for a cut stream, or when the output is longer or shorter than the
  // recorded size, instead of returning what it got.
  EXPECT_FALSE(decompress_asset(truncated));
  const EmbeddedAsset longer_than_recorded{good.path, good.content_type, good.compressed, good.size - 1};
  EXPECT_FALSE(decompress_asset(longer_than_recorded));
  const EmbeddedAsset wrong_size{good.path, good.content_type, good.compressed, good.size + 1};
  EXPECT_FALSE(decompress_asset(wrong_size));
  // page_reply turns a failed decompression into status 500.
  EXPECT_EQ(page_reply(std::span(&truncated, 1), "/selftest.html", "n").status, 500);
}

TEST(PageReply, HtmlGetsTheNonceOtherFilesAreServedAsBuilt) {
  const AssetTable table = host_test_page();
  // For HTML the nonce replaces the style placeholder, and no placeholder may remain.
  const PageReply html = page_reply(table, "/selftest.html", "NONCE123");
  EXPECT_EQ(html.status, 200);
  EXPECT_NE(html.body.find("<style nonce=\"NONCE123\">"), std::string::npos);
  EXPECT_EQ(html.body.find(kStyleNoncePlaceholder), std::string::npos);

  const PageReply script = page_reply(table, "/selftest.js", "NONCE123");
  EXPECT_EQ(script.status, 200);
  // Other files are served exactly as they decompress, with no nonce added.
  EXPECT_EQ(script.body, *decompress_asset(*find_asset(table, "/selftest.js")));

  // A path absent from the table gets 404 with the reason "Not Found".
  const PageReply missing = page_reply(table, "/index.html.br", "NONCE123");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
}

TEST(PageReply, NoncesAreFreshBase64) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string nonce = fresh_nonce();
    // 24 base64 characters encode 18 bytes; all 64 draws must differ.
    EXPECT_EQ(nonce.size(), 24u);
    EXPECT_EQ(nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 64u);
}

std::vector<std::string> payloads(const std::vector<PageEvent>& events) {
  std::vector<std::string> out;
  for (const PageEvent& e : events) out.push_back(e.payload_json);
  return out;
}

TEST(PageEventBuffer, KeepsPerNameUntilListenedAndAgainAfterUnlistenOrReload) {
  PageEventBuffer page_events;
  // offer answers false while nobody listens on that name, and the event is kept for the first
  // listener.
  EXPECT_FALSE(page_events.offer({"op-progress", "1"}));
  EXPECT_FALSE(page_events.offer({"drag-drop", "d"}));
  EXPECT_FALSE(page_events.offer({"op-progress", "2"}));

  EXPECT_EQ(payloads(page_events.listen("op-progress")), (std::vector<std::string>{"1", "2"}));
  // Once a listener exists, offer answers true and keeps nothing, so a second listen gets no
  // replay.
  EXPECT_TRUE(page_events.offer({"op-progress", "3"}));
  EXPECT_TRUE(page_events.listen("op-progress").empty());  // a second listener: nothing kept twice

  // After unlisten, and again after page_replaced, events are kept once more and handed over
  // together; other names keep their own queues.
  page_events.unlisten("op-progress");
  EXPECT_FALSE(page_events.offer({"op-progress", "4"}));
  page_events.page_replaced();
  EXPECT_FALSE(page_events.offer({"op-progress", "5"}));
  EXPECT_EQ(payloads(page_events.listen("op-progress")), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(payloads(page_events.listen("drag-drop")), (std::vector<std::string>{"d"}));
}

TEST(PageEventBuffer, KeepsOnlyTheNewestWhenNobodyListens) {
  PageEventBuffer page_events;
  // Offering ten more than kKeptPerName with no listener drops the ten oldest: the kept run starts
  // at "10" and ends at total - 1.
  const std::size_t total = PageEventBuffer::kKeptPerName + 10;
  for (std::size_t i = 0; i < total; ++i) page_events.offer({"op-progress", std::to_string(i)});
  const auto kept = page_events.listen("op-progress");
  ASSERT_EQ(kept.size(), PageEventBuffer::kKeptPerName);
  EXPECT_EQ(kept.front().payload_json, "10");
  EXPECT_EQ(kept.back().payload_json, std::to_string(total - 1));
}

TEST(ViewStops, ReloadsUntilTheThirdStopWithinAMinute) {
  using std::chrono::seconds;
  const ViewStops::Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<int> at;  // seconds after t0 of each stop
    bool last_reloads;
  };
  const Case cases[] = {
      {"one stop", {0}, true},
      {"two quick stops", {0, 1}, true},
      {"three within a minute", {0, 20, 59}, false},
      {"the first has aged out", {0, 20, 60}, true},
      {"spread out", {0, 61, 122, 183}, true},
      {"a burst after a calm", {0, 100, 101, 102}, false},
  };
  for (const Case& c : cases) {
    ViewStops stops;
    bool reloads = true;
    // reload_after records a stop and answers whether to reload. Three stops inside 60 s stop
    // reloading; at 0, 20 and 60 the first is exactly a minute old and no longer counts.
    for (int at : c.at) reloads = stops.reload_after(t0 + seconds(at));
    EXPECT_EQ(reloads, c.last_reloads) << c.what;
  }
}

TEST(PageCalls, OnlyCallsThatOutlivedTheirPageGetAnEvent) {
  PageCalls calls;
  // Ids are given from 1 in order of opening, so fetch is 2 and stage 3.
  const auto answered = calls.open("refresh", "{}");
  const auto fetch = calls.open("fetch", R"({"request":{"buildId":"ab"}})");
  const auto stage = calls.open("stage", R"({"directory":"/tmp/a \"b\""})");
  // Answered while its page lives: the reply goes to that page.
  EXPECT_EQ(calls.close(answered, CommandResult(std::string("[]"))), std::nullopt);
  // carry_over lists the open calls with their arguments as JSON strings, and those calls now
  // answer through an event when closed.
  EXPECT_EQ(calls.carry_over(),
            R"({"calls":[{"id":2,"name":"fetch","args":"{\"request\":{\"buildId\":\"ab\"}}"},)"
            R"({"id":3,"name":"stage","args":"{\"directory\":\"/tmp/a \\\"b\\\"\"}"}]})");
  const auto later = calls.open("storage", "{}");
  // A call opened after the carry-over belongs to the new page and gives no event.
  EXPECT_EQ(calls.close(later, CommandResult(std::string("{}"))), std::nullopt);
  // The carried-over answer is sent as a JSON string, and a failure as its text with the cancelled
  // flag.
  EXPECT_EQ(calls.close(fetch, CommandResult(std::string("\"Fetched 1.0 KiB\""))),
            R"({"id":2,"answer":"\"Fetched 1.0 KiB\""})");
  EXPECT_EQ(calls.close(stage, tl::unexpected(CommandFailure("cancelled", true))),
            R"({"id":3,"error":"cancelled","cancelled":true})");
  // A second close of the same call gives nothing, and with every call closed the carry-over list
  // is empty.
  EXPECT_EQ(calls.close(stage, CommandResult(std::string("null"))), std::nullopt) << "closed once";
  EXPECT_EQ(calls.carry_over(), R"({"calls":[]})");
}

TEST(Responder, FirstAnswerWinsAcrossThreadsAndCopies) {
  std::vector<CommandResult> delivered;
  std::mutex lock;
  {
    Responder responder([&](CommandResult r) {
      std::lock_guard guard(lock);
      delivered.push_back(std::move(r));
    });
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Each thread holds its own copy, yet respond accepts exactly one answer across all eight.
      threads.emplace_back([responder, i, &accepted] {
        if (responder.respond(std::to_string(i))) ++accepted;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_TRUE(responder.answered());
  }
  // The callback ran once, with the winning answer as a value.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0].has_value());
}

TEST(Responder, LastCopyDroppedUnansweredRejects) {
  std::vector<CommandResult> delivered;
  {
    Responder responder([&](CommandResult r) { delivered.push_back(std::move(r)); });
    Responder copy = responder;
    // The moved copy dies with its thread; one copy is still held, so nothing is answered yet.
    std::thread([moved = std::move(copy)] {}).join();
    EXPECT_TRUE(delivered.empty());  // one copy is still held
  }
  // When the last copy goes unanswered, the callback gets kUnansweredCommandError.
  ASSERT_EQ(delivered.size(), 1u);
  ASSERT_FALSE(delivered[0].has_value());
  EXPECT_EQ(delivered[0].error(), kUnansweredCommandError);
}

TEST(HostCreate, RefusesATableWithoutThePage) {
  HostConfig config;
  config.assets = host_test_page();
  config.window.page = "/absent.html";
  // Host::create checks that the window's page is among the assets before creating anything.
  auto host = Host::create(config);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error(), "the page /absent.html is not among the embedded assets");
}

}  // namespace
}  // namespace tavra::desktop
