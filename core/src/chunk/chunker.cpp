// The stream chunker: FastCDC 2020 over a working buffer of `max` bytes, each chunk named by
// its ContentId.
//
// The buffer is filled a step at a time just ahead of the cut search, and each step is hashed
// as soon as the search has passed it, so the bytes are read from the stream, scanned and
// hashed while they are still in the core's cache. Filling the whole buffer at once would push
// them out to memory between the copy, the scan and the hash.

#include "tavra/chunker.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tavra/blake3.hpp"
#include "fastcdc.hpp"

namespace tavra {
namespace {

constexpr unsigned kNormalization = 1;
// One read per step; as large as the scan's file buffer, so its reads go straight into ours.
constexpr std::size_t kFillStep = std::size_t{1} << 20;
// The search runs this far ahead of the hash, so the hash finds the bytes still in L2; half a
// MiB is also the largest piece the hasher takes in one go.
constexpr std::size_t kScanStep = std::size_t{512} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// BLAKE3 hashes 1 KiB chunks of input; handing it whole ones keeps it on its fast path.
constexpr std::size_t kHashGrain = 1024;

}  // namespace

void ChunkBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

std::span<std::uint8_t> ChunkBuffer::get(std::size_t size) {
  if (size_ < size) {
    data_.reset();
    // Large buffers sit on huge-page boundaries and ask for huge pages: paging in 8 MiB as
    // 4 KiB pages costs thousands of faults per worker, which are dear in a virtual machine.
    // Left uninitialised either way: a small stream touches only the pages it fills.
    const bool huge = size >= kHugePage;
    const std::size_t alloc = huge ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
    void* p = huge ? std::aligned_alloc(kHugePage, alloc) : std::malloc(alloc);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (huge) ::madvise(p, alloc, MADV_HUGEPAGE);  // a hint; refusal changes nothing
#endif
    data_.reset(static_cast<std::uint8_t*>(p));
    size_ = alloc;
  }
  return {data_.get(), size_};
}

IoStatus ChunkerConfig::chunk(ByteReader& reader, const ChunkCallback& on_chunk) const {
  ChunkBuffer buffer;
  return chunk_with(reader, on_chunk, buffer);
}

IoStatus ChunkerConfig::chunk_with(ByteReader& reader, const ChunkCallback& on_chunk, ChunkBuffer& buffer) const {
  return run(reader, nullptr, on_chunk, buffer, Ids::named);
}

IoStatus ChunkerConfig::cut_with(ByteReader& reader, const ChunkCallback& on_chunk, ChunkBuffer& buffer) const {
  return run(reader, nullptr, on_chunk, buffer, Ids::unnamed);
}

IoStatus ChunkerConfig::chunk_pieces(ByteReader& reader, const ChunkPieceCallback& on_piece,
                                     const ChunkCallback& on_chunk, ChunkBuffer& buffer) const {
  return run(reader, &on_piece, on_chunk, buffer, Ids::named);
}

IoStatus ChunkerConfig::run(ByteReader& reader, const ChunkPieceCallback* on_piece, const ChunkCallback& on_chunk,
                            ChunkBuffer& buffer, Ids ids) const {
  const FastCdcParams params = fastcdc_params(min, avg, max, kNormalization, standard_gear_table());
  const std::size_t capacity = max;
  std::uint8_t* const buf = buffer.get(capacity).data();
  const std::size_t search_start = params.min & ~std::size_t{1};
  std::size_t end = 0;  // bytes in buf; the current chunk starts at buf[0]
  bool eof = false;

  auto fill = [&]() -> IoStatus {
    const std::size_t want = std::min(kFillStep, capacity - end);
    auto got = reader.read(std::span<std::uint8_t>(buf + end, want));
    if (!got) return fail_other("chunker error: " + got.error().display());
    if (*got > want) return fail_other("chunker error: the reader returned more bytes than asked for");
    if (*got == 0) eof = true;
    end += *got;
    return {};
  };

  for (;;) {
    if (end == 0) {
      if (eof) return {};
      if (auto st = fill(); !st) return st;
      continue;
    }
    Blake3Hasher hasher;
    std::size_t hashed = 0;
    std::size_t pos = search_start;  // next position to test
    std::uint64_t hash = 0;
    std::size_t len = 0;
    // Every byte before the search position belongs to this chunk: hash it while it is hot.
    auto hash_sure = [&]() -> IoStatus {
      if (ids == Ids::unnamed) return {};
      const std::size_t sure = std::min(pos, end) / kHashGrain * kHashGrain;
      if (sure > hashed) {
        const std::span<const std::uint8_t> run(buf + hashed, sure - hashed);
        hasher.update(run);
        hashed = sure;
        if (on_piece != nullptr) return (*on_piece)(run);
      }
      return {};
    };
    for (;;) {
      // With the stream's end or `max` bytes in hand, the chunk's bound n is known; before
      // that the search may only run as far as the bytes go.
      const bool bounded = eof || end == capacity;
      if (bounded && end <= params.min) {
        len = end;
        break;
      }
      const std::size_t limit = end & ~std::size_t{1};
      if (pos < limit) {
        const std::size_t to = std::min(limit, pos + kScanStep);
        const std::size_t cut = fastcdc_search(params, std::span<const std::uint8_t>(buf, end), pos, to, hash);
        if (cut < to) {
          len = cut;
          break;
        }
        pos = to;
        if (auto st = hash_sure(); !st) return st;
        continue;
      }
      if (bounded) {
        len = end;
        break;
      }
      if (auto st = hash_sure(); !st) return st;
      if (auto st = fill(); !st) return st;
    }
    ContentId id{};
    if (ids == Ids::named) {
      hasher.update(std::span<const std::uint8_t>(buf + hashed, len - hashed));
      id = content_id_of_digest(hasher.finalize());
    }
    if (auto st = on_chunk(Chunk{std::span<const std::uint8_t>(buf, len), id}); !st) return st;
    // The bytes read past the cut start the next chunk; they were read last, so moving them
    // costs little.
    std::memmove(buf, buf + len, end - len);
    end -= len;
  }
}

}  // namespace tavra
