/*
 * Seals and opens short secrets with AES-256-GCM through libcrypto. gcm_seal lays out a single
 * buffer as nonce, ciphertext and tag, and gcm_open splits it back by those fixed sizes, so
 * nothing else about the layout is stored. Keys and nonces both come from random_bytes. A failed
 * seal becomes an IoError carrying OpenSSL's queued error text, while a failed open is only none,
 * so a wrong key and a damaged box look alike to the caller.
 */
#include "aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "tavra/base/io_error.hpp"
#include "tavra/platform/random_bytes.hpp"

namespace tavra::platform::detail {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// These adapt string buffers to libcrypto's unsigned char pointers, and length narrows the size to
// the int its calls take.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
int length(std::string_view s) { return static_cast<int>(s.size()); }

// Reports the oldest queued OpenSSL error, or "unknown error" when the queue is empty, then clears
// the queue so a later failure is not reported with stale text.
IoError crypto_error(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return io_other(std::string(what) + ": " + text);
}

}  // namespace

IoResult<std::string> random_key() {
  IoResult<std::string> key = random_bytes(kAesKeyBytes);
  if (!key) return fail(io_prefixed("could not make a random key", std::move(key.error())));
  return key;
}

IoResult<std::string> gcm_seal(std::string_view key, std::string_view plaintext, std::string_view aad) {
  if (key.size() != kAesKeyBytes) return fail(io_other("token key has the wrong size"));
  IoResult<std::string> fresh = random_bytes(kGcmNonceBytes);
  if (!fresh) return fail(io_prefixed("could not make a nonce", std::move(fresh.error())));
  // Sized for nonce, ciphertext and tag: a 40-byte token gives 12 + 40 + 16 = 68 bytes. GCM
  // ciphertext is as long as the plaintext, so the tag goes at ct + plaintext.size().
  std::string box(kGcmNonceBytes + plaintext.size() + kGcmTagBytes, '\0');
  std::copy(fresh->begin(), fresh->end(), box.begin());
  unsigned char* nonce = bytes(box);
  unsigned char* ct = nonce + kGcmNonceBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  int tail = 0;
  // The order matters: the cipher is chosen without a key, the nonce length is set, then key and
  // nonce are given. The aad goes in with a null output before any plaintext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), length(aad)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &n, bytes(plaintext), length(plaintext)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                          ct + plaintext.size()) != 1) {
    return fail(crypto_error("could not encrypt the token"));
  }
  return box;
}

std::optional<std::string> gcm_open(std::string_view key, std::string_view box, std::string_view aad) {
  // Anything shorter than 28 bytes cannot hold a nonce and a tag.
  if (key.size() != kAesKeyBytes || box.size() < kGcmNonceBytes + kGcmTagBytes) return std::nullopt;
  std::string_view nonce = box.substr(0, kGcmNonceBytes);
  std::string_view ct = box.substr(kGcmNonceBytes, box.size() - kGcmNonceBytes - kGcmTagBytes);
  // Copied into a mutable string because the SET_TAG control takes a non-const pointer.
  std::string tag(box.substr(box.size() - kGcmTagBytes));
  std::string plain(ct.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  int tail = 0;
  // Only DecryptFinal_ex checks the tag, so plaintext already written by the update step is not
  // yet trustworthy.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), length(aad)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), bytes(plain), &n, bytes(ct), length(ct)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + n, &tail) == 1;
  // The queue is cleared on both paths because failures here surface as none, not as error text.
  ERR_clear_error();
  if (!ok) {
    // Wipes plaintext that was decrypted before authentication failed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace tavra::platform::detail
