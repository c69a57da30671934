#pragma once
// The in-memory manifest and its canonical binary form ("tam1").

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct ChunkRef {
  ContentId id;
  std::uint32_t len = 0;
  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// A plain value: safe to read from several threads at once, not to change while shared.
struct FileEntry {
  std::string path;  // relative, "/"-separated, UTF-8
  std::vector<ChunkRef> chunks;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// A plain value, like its entries.
using Manifest = std::vector<FileEntry>;

// Encodes the manifest. Never fails; paths longer than 65,535 bytes must be refused before
// (the scan does), and are cut to that length here so the length field never lies.
std::vector<std::uint8_t> encode_manifest(const Manifest& manifest);

// Decodes and validates an encoded manifest; errors are of kind other.
IoResult<Manifest> parse_manifest(std::span<const std::uint8_t> bytes);

// True when a manifest path may be written below a checkout folder: not empty, no backslash,
// ":" or NUL byte, not starting with "/", and no empty, "." or ".." component.
bool is_safe_manifest_path(std::string_view path);

}  // namespace tavra
