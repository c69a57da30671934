#include "host/embedded_asset.hpp"

#include <brotli/decode.h>

namespace tavra::desktop {

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) {
  for (const EmbeddedAsset& asset : table) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

tl::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  // One spare byte: a stream longer than recorded must fail, not be cut to fit.
  std::string out(asset.size + 1, '\0');
  size_t out_size = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &out_size,
                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
    return tl::unexpected("embedded asset " + std::string(asset.path) + " is damaged");
  }
  out.resize(out_size);
  return out;
}

}  // namespace tavra::desktop
