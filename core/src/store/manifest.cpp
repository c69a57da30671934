/*
 * Turns a manifest, a list of file entries that each hold a path and chunk references, into one
 * little-endian byte layout, and parses that layout back. The layout is a 4-byte magic and a u32
 * file count. Each file then has a u16 path length, the path bytes and a u32 chunk count. Each
 * chunk is a 16-byte identifier followed by a u32 length. Encoding writes into a buffer sized in
 * advance. Parsing reads through a bounds-checked cursor and rejects short input, a bad magic,
 * non-UTF-8 or unsafe paths, and leftover bytes.
 */
#include "tavra/manifest.hpp"

#include <algorithm>
#include <cstring>

#include "tavra/base/little_endian.hpp"
#include "tavra/base/utf8.hpp"

namespace tavra {

namespace {

constexpr std::uint8_t kMagic[4] = {'t', 'a', 'm', '1'};
// Caps the up-front reserve, so a huge count read from the input only grows the vectors as its
// entries actually parse.
constexpr std::size_t kReserveCap = 1048576;
// This is the largest length a u16 prefix can hold; encoding cuts longer paths to this many bytes.
constexpr std::size_t kMaxPathBytes = 65535;

void put_u16(std::uint8_t*& p, std::uint16_t v) {
  put_le16(p, v);
  p += 2;
}

void put_u32(std::uint8_t*& p, std::uint32_t v) {
  put_le32(p, v);
  p += 4;
}

// Reads fields from the front of the input; every short read is "truncated manifest".
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> in) : in_(in) {}

  bool take(std::size_t n, const std::uint8_t*& out) {
    // Comparing the remaining size with n, instead of adding n to pos_, cannot overflow. On
    // failure neither `out` nor pos_ changes.
    if (in_.size() - pos_ < n) return false;
    out = in_.data() + pos_;
    pos_ += n;
    return true;
  }
  bool u16(std::uint16_t& v) {
    const std::uint8_t* p;
    if (!take(2, p)) return false;
    v = get_le16(p);
    return true;
  }
  bool u32(std::uint32_t& v) {
    const std::uint8_t* p;
    if (!take(4, p)) return false;
    v = get_le32(p);
    return true;
  }
  bool at_end() const { return pos_ == in_.size(); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

tl::unexpected<IoError> truncated() { return fail_other("truncated manifest"); }

}  // namespace

// Accepts only relative paths whose '/'-separated parts are all non-empty and neither "." nor
// "..". For example, "a//b" and "a/b/" both fail on an empty part, while "a/b.txt" passes.
bool is_safe_manifest_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // A NUL would end the name at the system's interface, so "a\0z" would be written as "a".
  if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<std::uint8_t> encode_manifest(const Manifest& manifest) {
  std::size_t chunk_refs = 0;
  std::size_t path_bytes = 0;
  for (const auto& f : manifest) {
    chunk_refs += f.chunks.size();
    path_bytes += std::min(f.path.size(), kMaxPathBytes);
  }
  // Sized exactly from the manifest, so encoding allocates once whatever the path lengths.
  const std::size_t size = 8 + 6 * manifest.size() + path_bytes + 20 * chunk_refs;
  // The size counts 8 header bytes, 6 per file for the two counts, the capped path bytes, and 20
  // per chunk (16 for the identifier, 4 for the length). For example, one file "a/b" with 2 chunks
  // needs 8+6+3+40 = 57 bytes.
  std::vector<std::uint8_t> out(size);
  std::uint8_t* p = out.data();
  std::memcpy(p, kMagic, 4);
  p += 4;
  put_u32(p, static_cast<std::uint32_t>(manifest.size()));
  for (const auto& f : manifest) {
    const std::size_t len = std::min(f.path.size(), kMaxPathBytes);
    put_u16(p, static_cast<std::uint16_t>(len));
    std::memcpy(p, f.path.data(), len);
    p += len;
    put_u32(p, static_cast<std::uint32_t>(f.chunks.size()));
    for (const auto& c : f.chunks) {
      std::memcpy(p, c.id.bytes.data(), 16);
      p += 16;
      put_u32(p, c.len);
    }
  }
  return out;
}

IoResult<Manifest> parse_manifest(std::span<const std::uint8_t> bytes) {
  Cursor in(bytes);
  const std::uint8_t* magic;
  if (!in.take(4, magic)) return truncated();
  if (std::memcmp(magic, kMagic, 4) != 0) return fail_other("not a tavra manifest");
  std::uint32_t file_count;
  if (!in.u32(file_count)) return truncated();

  Manifest files;
  // The count comes from the input, so only a capped reserve is made before any entry is proven
  // present.
  files.reserve(std::min<std::size_t>(file_count, kReserveCap));
  for (std::uint32_t i = 0; i < file_count; ++i) {
    std::uint16_t path_len;
    const std::uint8_t* path_bytes;
    if (!in.u16(path_len) || !in.take(path_len, path_bytes)) return truncated();
    std::string path(reinterpret_cast<const char*>(path_bytes), path_len);
    if (!is_valid_utf8(path)) return fail_other("manifest path is not UTF-8");
    // The UTF-8 check runs first, so the path that this error message embeds is valid text.
    if (!is_safe_manifest_path(path)) return fail_other("unsafe path in manifest: " + path);
    std::uint32_t chunk_count;
    if (!in.u32(chunk_count)) return truncated();
    FileEntry entry{std::move(path), {}};
    entry.chunks.reserve(std::min<std::size_t>(chunk_count, kReserveCap));
    for (std::uint32_t c = 0; c < chunk_count; ++c) {
      const std::uint8_t* id;
      ChunkRef ref;
      if (!in.take(16, id) || !in.u32(ref.len)) return truncated();
      std::memcpy(ref.id.bytes.data(), id, 16);
      entry.chunks.push_back(ref);
    }
    files.push_back(std::move(entry));
  }
  // The whole input must be consumed; extra bytes after the last entry make the manifest invalid.
  if (!in.at_end()) return fail_other("trailing bytes in manifest");
  return files;
}

}  // namespace tavra
