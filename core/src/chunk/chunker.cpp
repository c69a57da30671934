// The stream chunker: FastCDC 2020 over a working buffer of `max` bytes, refilled from the
// reader, each chunk named by its ContentId.

#include "tavra/chunker.hpp"

#include <cstring>
#include <memory>
#include <string>

#include "tavra/fastcdc.hpp"

namespace tavra {
namespace {

constexpr unsigned kNormalization = 1;

}  // namespace

IoStatus ChunkerConfig::chunk(ByteReader& reader, const ChunkCallback& on_chunk) const {
  const FastCdcParams params = fastcdc_params(min, avg, max, kNormalization, standard_gear_table());
  const std::size_t capacity = max;
  // Left uninitialised: a small file touches only the pages it fills.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::uint8_t* const buf = buffer.get();
  std::size_t start = 0;  // first byte not yet handed out
  std::size_t end = 0;    // one past the last byte read
  bool eof = false;

  // Moves the unread tail to the front and reads until the buffer is full or the stream ends.
  auto refill = [&]() -> IoStatus {
    std::memmove(buf, buf + start, end - start);
    end -= start;
    start = 0;
    while (end < capacity) {
      auto got = reader.read(std::span<std::uint8_t>(buf + end, capacity - end));
      if (!got) return fail_other("chunker error: " + got.error().display());
      if (*got == 0) {
        eof = true;
        break;
      }
      if (*got > capacity - end) return fail_other("chunker error: the reader returned more bytes than asked for");
      end += *got;
    }
    return {};
  };

  for (;;) {
    if (start == end) {
      if (eof) return {};
      if (auto st = refill(); !st) return st;
      if (start == end) return {};
    }
    std::span<const std::uint8_t> rest(buf + start, end - start);
    std::size_t len = fastcdc_cut(params, rest);
    // Fewer than `max` bytes in hand and more to come: the cut stands only if it found a
    // match and the average size was in reach (so the mask switch sat where it would with
    // the full `max` bytes). Otherwise refill and cut again; refilling lazily keeps the
    // buffer from being shifted after every chunk.
    if (!eof && rest.size() < capacity && !(len < rest.size() && rest.size() >= avg)) {
      if (auto st = refill(); !st) return st;
      rest = std::span<const std::uint8_t>(buf, end);
      len = fastcdc_cut(params, rest);
    }
    const auto data = rest.first(len);
    if (auto st = on_chunk(Chunk{data, content_id_of(data)}); !st) return st;
    start += len;
  }
}

}  // namespace tavra
