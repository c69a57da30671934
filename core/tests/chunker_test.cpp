// The stream chunker: published cuts and ids, independence from how the stream is read,
// size bounds, and how read and callback errors end a call.

#include "tavra/chunker.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavra/base/content_id.hpp"
#include "tavra/base/hex.hpp"
#include "tavra/blake3.hpp"
#include "fastcdc.hpp"
#include "tavra/testing/splitmix64.hpp"
#include "test_files.hpp"

namespace tavra {
namespace {

using testing::read_testdata;

using testing::splitmix64_bytes;

// Hands out `data` in reads whose sizes cycle through `pattern` (each capped by the request).
class ScriptedReader final : public ByteReader {
 public:
  // pattern holds read-size caps used in turn, and an empty pattern lets each read fill the whole
  // request; the reader keeps a view into data, so the bytes must outlive it.
  ScriptedReader(std::span<const std::uint8_t> data, std::vector<std::size_t> pattern = {})
      : data_(data), pattern_(std::move(pattern)) {}

  // From this offset on, every read fails.
  std::size_t fail_at = SIZE_MAX;

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    // The check runs before anything is copied, so once pos_ reaches fail_at every later call
    // fails; with fail_at = 0 the first read already fails.
    if (pos_ >= fail_at) return fail(io_error(ErrorKind::permission_denied, "disk on fire"));
    // pos_ only ever grows by an n that fits in what is left, so this subtraction cannot wrap; at
    // the end of data n is 0, which is the end-of-stream read.
    std::size_t n = std::min(buf.size(), data_.size() - pos_);
    // step_ advances only on reads that use the pattern, so with {7, 1, 4093} the caps run 7, 1,
    // 4093, 7, and so on.
    if (!pattern_.empty()) n = std::min(n, pattern_[step_++ % pattern_.size()]);
    // The read stops exactly at fail_at: with fail_at = 1000 and a cap of 4096, the first read
    // returns 1000 bytes and the next one fails.
    n = std::min(n, fail_at - pos_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::vector<std::size_t> pattern_;
  std::size_t pos_ = 0;
  std::size_t step_ = 0;
};

// One delivered chunk as the tests compare it: its start in the stream, its length and its id as
// hex.
struct Cut {
  std::size_t offset;
  std::size_t length;
  std::string id;
  friend bool operator==(const Cut&, const Cut&) = default;
};

// Lets gtest print a Cut when an EXPECT_EQ over cuts fails.
std::ostream& operator<<(std::ostream& os, const Cut& c) { return os << c.offset << " " << c.length << " " << c.id; }

// Runs one chunking call and records every chunk with an offset built by summing the lengths
// before it, so the first cut has offset 0 and each later one starts where the previous ended.
IoResult<std::vector<Cut>> run(const ChunkerConfig& config, ByteReader& reader) {
  std::vector<Cut> cuts;
  std::size_t offset = 0;
  auto st = config.chunk(reader, [&](const Chunk& c) -> IoStatus {
    cuts.push_back({offset, c.data.size(), id_to_hex(c.id)});
    offset += c.data.size();
    return {};
  });
  // A read or callback error from the call is returned as the error instead of the cuts gathered
  // so far.
  if (!st) return tl::unexpected(st.error());
  return cuts;
}

std::vector<std::size_t> lengths_of(const std::vector<Cut>& cuts) {
  std::vector<std::size_t> out;
  for (const auto& c : cuts) out.push_back(c.length);
  return out;
}

// The five lengths sum to 109466, the whole image, and the last chunk is cut by the end of the
// stream, not by a match.
TEST(Chunker, SekienAkashitaCutsAndIds) {
  const auto data = read_testdata("SekienAkashita.jpg");
  if (data.empty()) GTEST_SKIP() << "SekienAkashita.jpg not found in " << TAVRA_TESTDATA_DIR;
  ScriptedReader reader(data);
  auto cuts = run(ChunkerConfig(4096, 16384, 65535), reader);
  ASSERT_TRUE(cuts) << cuts.error().message;

  // Full 32-byte BLAKE3 digests in hex; a chunk id is the leading 16 bytes, so only the first 32
  // hex characters are compared.
  const char* full_hashes[] = {
      "261930e84e14c240210ae8c459acc4bb85dd52f1b91c868f2106dbc1ceb3acca",
      "a01747cf21202f0068b8897d2be92aa4479b7ac7207b3baa5057b8ec75fa1c10",
      "01e5305fb8f54d214ed2946843ea360fb9bb3f5df66ef3e34fb024d32ebcaee1",
      "fc28c67b6ef846a841452a215bf704058f65cba5c1d78160398d3c2e046642f9",
      "f6996300fce24d3da56c81ea52e5f4f461ce6adb4496f65252996e1082471aac",
  };
  const std::size_t lengths[] = {21325, 17140, 28084, 18217, 24700};
  std::vector<Cut> expected;
  std::size_t offset = 0;
  for (int i = 0; i < 5; ++i) {
    expected.push_back({offset, lengths[i], std::string(full_hashes[i], 32)});
    offset += lengths[i];
  }
  EXPECT_EQ(*cuts, expected);
}

// The published SplitMix64 vector: offset, length, id.
const char* const kSplitMixCuts =
R"(
0 16594 2546626fe73a22d444716ea2496a44b2
16594 4854 8b29d9f7b55cf9538b71260e56be2ea1
21448 6680 aa4de77c2bb2e1745581959f5fc02c0e
28128 16852 4a0e28cb21f7f0002c73e2a471d586b9
44980 17387 bfc38b1e89565e0637879a60b8b5eb9b
62367 7368 ec5016b24c909569c6d7ce43a8a5252f
69735 18027 44c7850bcfdf12ced659e56e384a82e6
87762 21446 896ac9f5dbd835e27e57ea1f22876760
109208 6470 38d1660a287b2cf9c3fe308d4a4b295a
115678 9809 c3da2f83f10387f768893c1e186e6889
125487 26573 7bb5d6eb609a8006616469a263d7af8b
152060 20507 c4801e9273c5aa555366244da4f7fb7c
172567 8036 bd5830a0936cf62a40a37a34dfdba499
180603 12200 01708251b4389bab19266482562bd39d
192803 40036 770b92733a2ab50f917b769a2dab91f8
232839 15552 9fea717c841dc75115113a18d83e9ef0
248391 16406 7d2040543b16a299cfa21a25cca50522
264797 18455 cb7d43770e356e999d05fd709d410394
283252 21624 b97daafc335be113adb78acfc84461ed
304876 12152 b7fd5d4dad74c0b886607e540e351895
317028 22041 13306aedba946ef9d065c07681413710
339069 28330 0f3b1e2a1cd56af512549dec1584e6c6
367399 16835 b0a58952923c767593e7cc12a6867e85
384234 6308 f83a0d2e43315407ae4c79d72dd7da87
390542 22273 166b98be6fc96ce5ed3830fac5080972
412815 16168 e15c82de076c343a138cb2c3ad614f0d
428983 23928 718848e3e91995e71803bb63769fb691
452911 15573 22aee1be6823032b492f64bcf746c347
468484 24688 0e86958cc27b65d474195eb06bbe14be
493172 20497 5cd32d2081f50c676add117244204e64
513669 44182 62e85ffeb4869d4979f6c61b0e835c2f
557851 10801 2175af0a974384b4d0dd85db96ec7cfc
568652 19220 f40ebfe6da90cadd8d55ccbc0d994f31
587872 19969 0eb60c2b615c4c5fedfa8ca968a5520c
607841 26792 eaae517f6e33636cf35dfc52dda87894
634633 13841 6a85ed2ec88a5126ba1ba20adb2ce448
648474 8477 155dfd7dab6b9f259e109299caa7e008
656951 27364 44e3e3fbca0c466af13529f49b948e66
684315 17324 5a047a46a51512ebb1ce47b8dd61a209
701639 26083 2e3db8569dc8e93c3ce571441601db4d
727722 15502 a5f880f9b9313f0a46573929110050c0
743224 18469 fa09bed55d9df860a6d913a7979b113e
761693 17291 93b79c7f415c0edc5a4be5f3fae1a708
778984 19012 9020bcfd3e4a7eb92caa4f74722af531
797996 4667 531f61ab5c8ffa88c7bcfda5570c57e6
802663 8690 8caeeaf6a2a741d1ae98110f3b10218a
811353 14398 b6b71ed28e676c6b1b3471c44febfb27
825751 23333 6fc29c1f22b68c0fb789b0280b472b29
849084 9675 b26ed7b214dd222dfdd1839d44723a98
858759 23467 fb92494fde219934e092e2142166df56
882226 7393 6df441f97401fe20ef85f652cc61655a
889619 8432 a09d37d8c9bc146144cee444c1d62a21
898051 6977 2677ff228ea98349dba727c844493135
905028 21306 6a1f7cf8eea3dc6f1481fb619fff5722
926334 38057 90e2fc896f9d6826af51e607f7c82667
964391 17696 225342df0564a51d897457e713c677ee
982087 10204 add0815b946d4db796734705c5a784b8
992291 17031 e68ab97e7553f6bab5216b4a045fed1f
1009322 12628 84dd656f6e89796fcdba59de2f65f917
1021950 18770 aca220d9c64ff4e9c5bdffc44234d4d6
1040720 7856 5927b27284fc256f298dc52cbd93d21e
)";

// Reads whitespace-separated triples until extraction fails, so the leading newline of the raw
// string is skipped and a malformed row quietly ends the list.
std::vector<Cut> parse_cuts(const std::string& text) {
  std::vector<Cut> out;
  std::istringstream in(text);
  Cut c;
  while (in >> c.offset >> c.length >> c.id) out.push_back(c);
  return out;
}

TEST(Chunker, SplitMix64PublishedCuts) {
  const auto data = splitmix64_bytes(1, 1048576);
  // Pins the generated stream itself, so a change in the generator shows up here and not as a
  // mismatch of cuts.
  ASSERT_EQ(to_hex(blake3_hash(data)), "5884b8d317e0e8a32b8583a37b92447ebb3622ef64b8970ca65628fb42486608");
  ScriptedReader reader(data);
  auto cuts = run(ChunkerConfig(4096, 16384, 65535), reader);
  ASSERT_TRUE(cuts) << cuts.error().message;
  const auto expected = parse_cuts(kSplitMixCuts);
  // Guards against parse_cuts stopping early on a bad row; the last row, 1040720 + 7856, ends at
  // 1048576, the stream's size.
  ASSERT_EQ(expected.size(), 61u);
  EXPECT_EQ(*cuts, expected);
}

// The reference lengths come from one fastcdc_lengths call over the whole buffer at level 1 with
// the standard gear table, so this also pins ChunkerConfig to those parameters.
TEST(Chunker, IrregularReadsGiveTheSameCutsAsOneBuffer) {
  const auto data = splitmix64_bytes(7, 1048576 + 12345);
  struct Config {
    std::uint32_t min, avg, max;
  };
  // The tight one keeps few bytes beyond a cut in the buffer, so most cuts need a refill.
  const Config configs[] = {{4096, 16384, 65535}, {8192, 16384, 20000}, {64, 256, 1024}};
  // An empty pattern means full reads; {1} means one byte per read; the mixed one includes a read
  // larger than a 65535 max; {16383} stays just under avg.
  const std::vector<std::vector<std::size_t>> patterns = {
      {}, {1}, {7, 1, 4093, 3, 65536 + 13, 2}, {100000, 5}, {16383}};
  for (const auto& cfg : configs) {
    const ChunkerConfig config(cfg.min, cfg.avg, cfg.max);
    const auto whole = fastcdc_lengths(fastcdc_params(cfg.min, cfg.avg, cfg.max, 1, standard_gear_table()), data);
    std::vector<Cut> first;
    for (const auto& pattern : patterns) {
      ScriptedReader reader(data, pattern);
      auto cuts = run(config, reader);
      ASSERT_TRUE(cuts) << cuts.error().message;
      EXPECT_EQ(lengths_of(*cuts), whole) << cfg.min << "/" << cfg.avg << "/" << cfg.max << " pattern of "
                                          << pattern.size();
      // The first pattern's result becomes the reference, so every later pattern must match it in
      // offsets, lengths and ids.
      if (first.empty()) first = *cuts;
      EXPECT_EQ(*cuts, first);  // ids too
    }
  }
}

TEST(Chunker, EveryChunkWithinMinAndMaxExceptTheLast) {
  // Random bytes, then zeros that never match a mask, then a short random tail.
  auto data = splitmix64_bytes(3, 200000);
  // 5000 zeros is more than max 4096, so at least one chunk inside the run must be cut at max,
  // which is checked at the end.
  data.resize(data.size() + 5000, 0);
  const auto tail = splitmix64_bytes(4, 700);
  data.insert(data.end(), tail.begin(), tail.end());

  const ChunkerConfig config(256, 1024, 4096);
  // Small, odd read sizes, so cuts rarely line up with read boundaries.
  ScriptedReader reader(data, {333, 4096, 17});
  auto cuts = run(config, reader);
  ASSERT_TRUE(cuts) << cuts.error().message;
  ASSERT_GT(cuts->size(), 2u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < cuts->size(); ++i) {
    const auto len = (*cuts)[i].length;
    total += len;
    EXPECT_LE(len, config.max) << i;
    if (i + 1 < cuts->size()) {
      // Only the last chunk may be shorter than min, because the stream ends there; it must still
      // hold at least one byte.
      EXPECT_GE(len, config.min) << i;
    } else {
      EXPECT_GT(len, 0u);
    }
  }
  // The chunks cover the stream with no gap or overlap.
  EXPECT_EQ(total, data.size());
  EXPECT_TRUE(std::any_of(cuts->begin(), cuts->end(), [&](const Cut& c) { return c.length == config.max; }));
}

TEST(Chunker, StageSizesAreHalfAMebibyteTwoAndEight) {
  // The stage command chunks with exactly these, and the benchmarks measure the same config.
  const ChunkerConfig config = stage_chunker();
  // 512 KiB, 2 MiB and 8 MiB.
  EXPECT_EQ(config.min, 512u * 1024);
  EXPECT_EQ(config.avg, 2u * 1024 * 1024);
  EXPECT_EQ(config.max, 8u * 1024 * 1024);
}

TEST(Chunker, EmptyStreamGivesNoChunk) {
  // The first read returns 0, and no empty chunk is handed out for it.
  ScriptedReader reader({});
  auto cuts = run(stage_chunker(), reader);
  ASSERT_TRUE(cuts) << cuts.error().message;
  EXPECT_TRUE(cuts->empty());
}

TEST(Chunker, ReadErrorEndsTheCall) {
  const auto data = splitmix64_bytes(5, 300000);
  // Fails on the first fill, and after some chunks were handed out.
  for (std::size_t fail_at : {std::size_t{0}, std::size_t{1000}, std::size_t{200000}}) {
    // With reads of 4096, fail_at = 1000 gives one short read of 1000 bytes, below min, so no
    // chunk can be complete before the failure.
    ScriptedReader reader(data, {4096});
    reader.fail_at = fail_at;
    std::size_t delivered = 0;
    auto st = ChunkerConfig(4096, 16384, 65535).chunk(reader, [&](const Chunk& c) -> IoStatus {
      delivered += c.data.size();
      return {};
    });
    ASSERT_FALSE(st) << fail_at;
    // A read error comes back rewrapped: the message gets a chunker prefix and the reader's
    // permission_denied kind becomes other.
    EXPECT_EQ(st.error().message, "chunker error: disk on fire");
    EXPECT_EQ(st.error().kind, ErrorKind::other);
    // No chunk is handed out past the failing offset; even with a partial chunk buffered, the
    // error ends the call without flushing it.
    EXPECT_LE(delivered, fail_at);
    if (fail_at == 200000) {
      EXPECT_GT(delivered, 0u);
    }
  }
}

// 500000 bytes with max 65535 gives at least eight chunks, so the third call is not the last and a
// stop there shows.
TEST(Chunker, CallbackErrorIsReturnedUnchangedAndStopsTheCall) {
  const auto data = splitmix64_bytes(6, 500000);
  ScriptedReader reader(data);
  int calls = 0;
  auto st = ChunkerConfig(4096, 16384, 65535).chunk(reader, [&](const Chunk&) -> IoStatus {
    if (++calls == 3) return fail(io_error(ErrorKind::write_zero, "store full"));
    return {};
  });
  ASSERT_FALSE(st);
  // Unlike a read error, a callback error keeps its message and kind unchanged.
  EXPECT_EQ(st.error().message, "store full");
  EXPECT_EQ(st.error().kind, ErrorKind::write_zero);
  EXPECT_EQ(calls, 3);
}

TEST(Chunker, OversizedReadIsAnErrorNotAnOverrun) {
  class LyingReader final : public ByteReader {
   public:
    // Claims one byte more than the buffer can hold.
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override { return buf.size() + 1; }
  } reader;
  auto st = ChunkerConfig(64, 256, 1024).chunk(reader, [](const Chunk&) -> IoStatus { return {}; });
  ASSERT_FALSE(st);
  // rfind with position 0 checks only that the message starts with the prefix.
  EXPECT_EQ(st.error().message.rfind("chunker error: ", 0), 0u);
}

TEST(Chunker, ReusedBufferGivesTheSameChunksAsAFreshOne) {
  // A scan worker chunks file after file in one buffer: bytes left from a long stream must
  // not leak into a shorter one that follows.
  const auto long_stream = splitmix64_bytes(8, 400000);
  const auto short_stream = splitmix64_bytes(9, 30000);
  const ChunkerConfig config(4096, 16384, 65535);
  // Gathers cuts with the given buffer, or with chunk and its own buffer when buffer is null,
  // which gives the reference result.
  auto collect = [&](std::span<const std::uint8_t> data, ChunkBuffer* buffer) {
    ScriptedReader reader(data, {5000});
    std::vector<Cut> cuts;
    std::size_t offset = 0;
    const ChunkCallback cb = [&](const Chunk& c) -> IoStatus {
      cuts.push_back({offset, c.data.size(), id_to_hex(c.id)});
      offset += c.data.size();
      return {};
    };
    auto st = buffer ? config.chunk_with(reader, cb, *buffer) : config.chunk(reader, cb);
    EXPECT_TRUE(st);
    return cuts;
  };
  ChunkBuffer buffer;
  const auto long_cuts = collect(long_stream, &buffer);
  // The short stream follows the long one in the same buffer, which still holds the long stream's
  // bytes.
  const auto short_cuts = collect(short_stream, &buffer);
  EXPECT_EQ(long_cuts, collect(long_stream, nullptr));
  EXPECT_EQ(short_cuts, collect(short_stream, nullptr));
  // Smaller sizes in the same buffer, then the original ones again.
  const ChunkerConfig tight(64, 256, 1024);
  ScriptedReader reader(short_stream);
  // Chunks with smaller sizes in the shared buffer, so the next call must handle a buffer last
  // used with other bounds.
  ASSERT_TRUE(tight.chunk_with(reader, [](const Chunk&) -> IoStatus { return {}; }, buffer));
  EXPECT_EQ(collect(long_stream, &buffer), long_cuts);
}

// 20 MiB with an 8 MiB max gives at least three chunks; more than four are required.
TEST(Chunker, CutAloneGivesTheSameChunksWithoutIds) {
  // The cut of a large file's worker must match the named chunks byte for byte, also with a
  // buffer another stream used before.
  const auto stream = splitmix64_bytes(12, 20u << 20);
  const ChunkerConfig config = stage_chunker();
  ChunkBuffer buffer;
  const auto collect = [&](bool name) {
    std::vector<std::pair<std::vector<std::uint8_t>, std::string>> chunks;
    ScriptedReader reader(stream, {300000});
    const ChunkCallback cb = [&](const Chunk& c) -> IoStatus {
      chunks.emplace_back(std::vector<std::uint8_t>(c.data.begin(), c.data.end()), id_to_hex(c.id));
      return {};
    };
    // The named pass runs first, so the cut pass reuses a buffer that another stream has filled.
    EXPECT_TRUE(name ? config.chunk_with(reader, cb, buffer) : config.cut_with(reader, cb, buffer));
    return chunks;
  };
  const auto named = collect(true);
  const auto cut = collect(false);
  ASSERT_EQ(cut.size(), named.size());
  ASSERT_GT(cut.size(), 4u);
  for (std::size_t i = 0; i < cut.size(); ++i) {
    EXPECT_EQ(cut[i].first, named[i].first) << i;
    // cut_with leaves every id as a default ContentId, while chunk_with's ids are content_id_of
    // the chunk's bytes.
    EXPECT_EQ(cut[i].second, id_to_hex(ContentId{})) << i;
    EXPECT_EQ(named[i].second, id_to_hex(content_id_of(named[i].first))) << i;
  }
}

TEST(Chunker, PiecesAreEachChunksLeadingBytesInOrder) {
  // With the stage sizes the search runs well ahead of a chunk's cut, so pieces come mid-chunk.
  const auto stream = splitmix64_bytes(10, 24u << 20);
  const ChunkerConfig config = stage_chunker();
  ChunkBuffer buffer;
  // Filled by the piece callback and emptied by the chunk callback, so it holds only the current
  // chunk's pieces.
  std::vector<std::uint8_t> ahead;  // the current chunk's bytes handed out so far
  std::vector<Cut> with_pieces;
  std::size_t offset = 0, chunks_with_pieces = 0;
  ScriptedReader reader(stream, {700000});
  ASSERT_TRUE(config.chunk_pieces(
      reader,
      [&](std::span<const std::uint8_t> run) -> IoStatus {
        ahead.insert(ahead.end(), run.begin(), run.end());
        return {};
      },
      [&](const Chunk& c) -> IoStatus {
        // Pieces handed out before a chunk must be a prefix of that chunk's bytes, never bytes of
        // the next chunk.
        EXPECT_LE(ahead.size(), c.data.size());
        EXPECT_TRUE(std::equal(ahead.begin(), ahead.end(), c.data.begin()));
        chunks_with_pieces += ahead.empty() ? 0 : 1;
        ahead.clear();
        with_pieces.push_back({offset, c.data.size(), id_to_hex(c.id)});
        offset += c.data.size();
        return {};
      },
      buffer));
  // More than half of the chunks must have had pieces.
  EXPECT_GT(chunks_with_pieces, with_pieces.size() / 2);

  std::vector<Cut> plain;
  offset = 0;
  ScriptedReader again(stream, {700000});
  ASSERT_TRUE(config.chunk_with(again, [&](const Chunk& c) -> IoStatus {
    plain.push_back({offset, c.data.size(), id_to_hex(c.id)});
    offset += c.data.size();
    return {};
  }, buffer));
  // Handing out pieces does not change the cuts or ids.
  EXPECT_EQ(with_pieces, plain);

  // A piece callback's error ends the call with it.
  ScriptedReader third(stream);
  auto st = config.chunk_pieces(
      third, [](std::span<const std::uint8_t>) -> IoStatus { return fail_other("piece refused"); },
      [](const Chunk&) -> IoStatus { return {}; }, buffer);
  ASSERT_FALSE(st);
  // A piece callback's error, like a chunk callback's, comes back unchanged.
  EXPECT_EQ(st.error().message, "piece refused");
}

}  // namespace
}  // namespace tavra
