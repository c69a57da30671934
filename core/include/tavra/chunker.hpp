#pragma once
// Content-defined chunking (FastCDC 2020) of a byte stream, each chunk named by its ContentId.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"

namespace tavra {

// A byte stream: read fills up to buf.size() bytes and returns how many; 0 means the end.
// One reader belongs to one thread at a time.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

// A view handed to one callback, on the thread that chunks.
struct Chunk {
  std::span<const std::uint8_t> data;  // valid only during the callback
  ContentId id;
};

using ChunkCallback = std::function<IoStatus(const Chunk&)>;
// A run of the current chunk's bytes, valid only during the callback.
using ChunkPieceCallback = std::function<IoStatus(std::span<const std::uint8_t>)>;

// A chunker's working buffer, kept by a caller that chunks one stream after another (a scan
// worker), so that it is allocated and paged in once rather than once per stream.
// One buffer belongs to one thread at a time.
class ChunkBuffer {
 public:
  // At least `size` bytes, contents unspecified; reallocates only when it must grow.
  std::span<std::uint8_t> get(std::size_t size);

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t size_ = 0;
};

// `chunk` is const and keeps no state between calls: one chunker may cut many streams at once
// from several threads (each with its own reader and buffer).
class Chunker {
 public:
  virtual ~Chunker() = default;
  // Cuts the whole stream, calling `on_chunk` once per chunk in stream order. The first
  // callback error ends the call and is returned; a read error gives "chunker error: ...".
  virtual IoStatus chunk(ByteReader& reader, const ChunkCallback& on_chunk) const = 0;
  // The same, working in `buffer` where the chunker can; the default ignores it.
  virtual IoStatus chunk_with(ByteReader& reader, const ChunkCallback& on_chunk, ChunkBuffer& buffer) const {
    (void)buffer;
    return chunk(reader, on_chunk);
  }
  // The same, also handing each run of the current chunk's bytes to `on_piece` as soon as the
  // chunker is done with them: in stream order, before that chunk's on_chunk (which still gets
  // the whole chunk), so a caller can write them while they are in the cache. Which runs come
  // is up to the chunker (none at all by default); an error of either callback ends the call.
  virtual IoStatus chunk_pieces(ByteReader& reader, const ChunkPieceCallback& on_piece, const ChunkCallback& on_chunk,
                                ChunkBuffer& buffer) const {
    (void)on_piece;
    return chunk_with(reader, on_chunk, buffer);
  }
  // Cuts the stream as chunk_with does but need not name the chunks: on_chunk's id is
  // unspecified (all zero here), for a caller that hashes the chunks on other threads. The
  // default names them anyway.
  virtual IoStatus cut_with(ByteReader& reader, const ChunkCallback& on_chunk, ChunkBuffer& buffer) const {
    return chunk_with(reader, on_chunk, buffer);
  }
};

// FastCDC 2020, normalization level 1, standard gear table (seed 0). The caller keeps the
// sizes within FastCDC's limits (min 64..1 MiB, avg 256..4 MiB, max 1 KiB..16 MiB).
// Thread-safe as Chunker (its sizes are not changed once it is shared).
class ChunkerConfig final : public Chunker {
 public:
  std::uint32_t min;
  std::uint32_t avg;
  std::uint32_t max;

  ChunkerConfig(std::uint32_t min_size, std::uint32_t avg_size, std::uint32_t max_size)
      : min(min_size), avg(avg_size), max(max_size) {}

  IoStatus chunk(ByteReader& reader, const ChunkCallback& on_chunk) const override;
  IoStatus chunk_with(ByteReader& reader, const ChunkCallback& on_chunk, ChunkBuffer& buffer) const override;
  // Hands out each run as soon as it is hashed (runs of up to about 1 MiB).
  IoStatus chunk_pieces(ByteReader& reader, const ChunkPieceCallback& on_piece, const ChunkCallback& on_chunk,
                        ChunkBuffer& buffer) const override;
  // The cut alone: every id is all zero.
  IoStatus cut_with(ByteReader& reader, const ChunkCallback& on_chunk, ChunkBuffer& buffer) const override;

 private:
  // Whether run hashes each chunk for its id or leaves the id all zero.
  enum class Ids { named, unnamed };
  IoStatus run(ByteReader& reader, const ChunkPieceCallback* on_piece, const ChunkCallback& on_chunk,
               ChunkBuffer& buffer, Ids ids) const;
};

// The stage command's sizes: 512 KiB / 2 MiB / 8 MiB.
inline ChunkerConfig stage_chunker() { return ChunkerConfig(524288, 2097152, 8388608); }

}  // namespace tavra
