// BLAKE3 hashing: the chunk state, the tree of chaining values, and the
// bulk path that hands whole subtrees to the active many-inputs kernel.

#include "tavra/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "blake3_kernels.hpp"

namespace tavra {

using namespace blake3_detail;

namespace {

using Words = std::array<std::uint32_t, 8>;

// Largest subtree handed to the kernels at once; its chaining values (16 KiB)
// stay on the stack and in L1.
constexpr std::size_t kMaxSubtreeChunks = 512;

// What a final compression needs; the root flag is added only for the root.
struct Output {
  Words cv;
  alignas(16) std::uint8_t block[64];
  std::uint64_t counter;
  std::uint8_t block_len;
  std::uint8_t flags;
};

Words output_cv(const Output& o) {
  std::uint32_t full[16];
  compress_portable(o.cv.data(), o.block, o.block_len, o.counter, o.flags, full);
  Words cv;
  std::copy(full, full + 8, cv.begin());
  return cv;
}

Blake3Digest output_root(const Output& o) {
  std::uint32_t full[16];
  compress_portable(o.cv.data(), o.block, o.block_len, o.counter, o.flags | kRoot, full);
  Blake3Digest d;
  for (int w = 0; w < 8; ++w) store_le32(d.data() + 4 * w, full[w]);
  return d;
}

Words iv_words() {
  Words w;
  std::copy(kIv, kIv + 8, w.begin());
  return w;
}

Words load_cv(const std::uint8_t* p) {
  Words w;
  for (int i = 0; i < 8; ++i) w[i] = load_le32(p + 4 * i);
  return w;
}

Output parent_output(const Words& left, const Words& right) {
  Output o;
  o.cv = iv_words();
  for (int i = 0; i < 8; ++i) {
    store_le32(o.block + 4 * i, left[i]);
    store_le32(o.block + 32 + 4 * i, right[i]);
  }
  o.counter = 0;
  o.block_len = kBlockLen;
  o.flags = kParent;
  return o;
}

// Chaining values of the two halves of a subtree of `chunks` whole chunks
// (a power of two, 2..kMaxSubtreeChunks) whose first chunk has index `counter`.
void subtree_halves(const std::uint8_t* input, std::size_t chunks, std::uint64_t counter, std::uint8_t out[64]) {
  alignas(64) std::uint8_t a[kMaxSubtreeChunks * 32];
  alignas(64) std::uint8_t b[kMaxSubtreeChunks * 16];
  const HashManyFn hash_many = active_hash_many();
  hash_many(input, kChunkLen, chunks, kChunkLen / kBlockLen, kIv, counter, true, 0, kChunkStart, kChunkEnd, a);
  std::uint8_t* cur = a;
  std::uint8_t* next = b;
  for (std::size_t n = chunks; n > 2; n /= 2) {
    // Adjacent chaining-value pairs are exactly the parent blocks.
    hash_many(cur, kBlockLen, n / 2, 1, kIv, 0, false, kParent, 0, 0, next);
    std::swap(cur, next);
  }
  std::memcpy(out, cur, 64);
}

}  // namespace

Blake3Hasher::Blake3Hasher() : chunk_cv_(iv_words()) {}

void Blake3Hasher::chunk_update(const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    if (block_len_ == kBlockLen) {
      // More input follows, so the held-back block is not the chunk's last.
      const std::uint8_t flags = blocks_compressed_ == 0 ? kChunkStart : 0;
      std::uint32_t full[16];
      compress_portable(chunk_cv_.data(), block_.data(), kBlockLen, chunk_counter_, flags, full);
      std::copy(full, full + 8, chunk_cv_.begin());
      ++blocks_compressed_;
      block_len_ = 0;
    }
    if (block_len_ == 0 && len > kBlockLen) {
      const std::uint8_t flags = blocks_compressed_ == 0 ? kChunkStart : 0;
      std::uint32_t full[16];
      compress_portable(chunk_cv_.data(), data, kBlockLen, chunk_counter_, flags, full);
      std::copy(full, full + 8, chunk_cv_.begin());
      ++blocks_compressed_;
      data += kBlockLen;
      len -= kBlockLen;
      continue;
    }
    const std::size_t take = std::min<std::size_t>(kBlockLen - block_len_, len);
    std::memcpy(block_.data() + block_len_, data, take);
    block_len_ = static_cast<std::uint8_t>(block_len_ + take);
    data += take;
    len -= take;
  }
}

void Blake3Hasher::merge_stack(std::uint64_t chunk_index) {
  // Input exists at chunk_index, so everything left of it is final: fold the
  // stack down to one entry per set bit of the chunk count before it.
  const auto keep = static_cast<std::size_t>(std::popcount(chunk_index));
  while (cv_stack_len_ > keep) {
    cv_stack_[cv_stack_len_ - 2] = output_cv(parent_output(cv_stack_[cv_stack_len_ - 2], cv_stack_[cv_stack_len_ - 1]));
    --cv_stack_len_;
  }
}

void Blake3Hasher::push_cv(const Words& cv, std::uint64_t chunk_index) {
  merge_stack(chunk_index);
  cv_stack_[cv_stack_len_++] = cv;
}

namespace {

Output chunk_output(const Words& cv, const std::array<std::uint8_t, 64>& block, std::uint8_t block_len,
                    std::uint64_t counter, std::uint8_t blocks_compressed) {
  Output o;
  o.cv = cv;
  std::memcpy(o.block, block.data(), block_len);
  std::memset(o.block + block_len, 0, kBlockLen - block_len);
  o.counter = counter;
  o.block_len = block_len;
  o.flags = static_cast<std::uint8_t>(kChunkEnd | (blocks_compressed == 0 ? kChunkStart : 0));
  return o;
}

}  // namespace

void Blake3Hasher::update(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  if (n == 0) return;

  const std::size_t have = blocks_compressed_ * kBlockLen + block_len_;
  if (have > 0) {
    const std::size_t take = std::min(kChunkLen - have, n);
    chunk_update(p, take);
    p += take;
    n -= take;
    if (n == 0) return;
    // The chunk is full and more input follows, so it is complete.
    push_cv(output_cv(chunk_output(chunk_cv_, block_, block_len_, chunk_counter_, blocks_compressed_)),
            chunk_counter_);
    chunk_cv_ = iv_words();
    ++chunk_counter_;
    block_len_ = 0;
    blocks_compressed_ = 0;
  }

  // Whole subtrees, aligned to their size in the tree, while more than a chunk
  // remains; the last (possibly partial) chunk stays in the chunk state.
  while (n > kChunkLen) {
    std::uint64_t chunks = std::min<std::uint64_t>(std::bit_floor(n / kChunkLen), kMaxSubtreeChunks);
    while ((chunk_counter_ & (chunks - 1)) != 0) chunks /= 2;
    if (chunks == 1) {
      std::uint8_t cv[32];
      active_hash_many()(p, kChunkLen, 1, kChunkLen / kBlockLen, kIv, chunk_counter_, true, 0, kChunkStart,
                         kChunkEnd, cv);
      push_cv(load_cv(cv), chunk_counter_);
    } else {
      std::uint8_t halves[64];
      subtree_halves(p, chunks, chunk_counter_, halves);
      push_cv(load_cv(halves), chunk_counter_);
      push_cv(load_cv(halves + 32), chunk_counter_ + chunks / 2);
    }
    chunk_counter_ += chunks;
    p += chunks * kChunkLen;
    n -= chunks * kChunkLen;
  }
  if (n > 0) {
    chunk_update(p, n);
    merge_stack(chunk_counter_);
  }
}

Blake3Digest Blake3Hasher::finalize() const {
  std::size_t i = cv_stack_len_;
  Output o;
  if (blocks_compressed_ > 0 || block_len_ > 0 || i == 0) {
    o = chunk_output(chunk_cv_, block_, block_len_, chunk_counter_, blocks_compressed_);
  } else {
    // Input ended on a subtree boundary: the top two entries are the last parent's children.
    o = parent_output(cv_stack_[i - 2], cv_stack_[i - 1]);
    i -= 2;
  }
  while (i > 0) {
    --i;
    o = parent_output(cv_stack_[i], output_cv(o));
  }
  return output_root(o);
}

Blake3Digest blake3_hash(std::span<const std::uint8_t> data) {
  Blake3Hasher h;
  h.update(data);
  return h.finalize();
}

}  // namespace tavra
