/*
 * Keeps the key that protects saved tokens as base64 text in items of the user's Secret Service
 * keyring, marked by one attribute. Each public call opens its own service connection. read_keys
 * lists the matching items, decodes the readable ones and sorts them oldest first.
 * key_for_protecting returns the first of them or, under an exclusive file lock, stores a fresh
 * random key and reads the list back. Items are only ever added, never replaced, so tokens sealed
 * with an older key stay openable, and locked items or a locked default collection are reported
 * apart from a missing key.
 */
#include "keyring_key.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "aes_gcm.hpp"
#include "tavra/base/file_lock.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/platform/base64.hpp"

namespace tavra::platform::detail {

const char* const kKeyringLockedMessage = "the keyring is locked: unlock it and try again";

namespace {

// Deleter for GRef: drops one GObject reference and ignores null, so an empty GRef needs no check.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Owns the GError that a libsecret call fills through out() and frees it at scope exit; to_io
// takes the service's message when there is one, else the fallback text.
struct ErrorBox {
  GError* err = nullptr;
  ~ErrorBox() {
    if (err != nullptr) g_error_free(err);
  }
  GError** out() { return &err; }
  IoError to_io(const char* fallback) const {
    return io_other(err != nullptr && err->message != nullptr ? err->message : fallback);
  }
};

// Built once on first use and shared by every search and store; the attribute slots after the
// first stay zeroed, which ends libsecret's attribute list.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "dev.tavra.TokenKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The attributes for search and store, purpose=token-protection; the table holds string literals
// and owns nothing, and copying is deleted so the table is unreferenced exactly once.
struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes() { g_hash_table_insert(table, const_cast<char*>("purpose"), const_cast<char*>("token-protection")); }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

IoResult<GRef<SecretService>> connect() {
  ErrorBox e;
  // SECRET_SERVICE_OPEN_SESSION sets up the session for transferring secrets before any item is
  // loaded; null comes back with an error when no service answers.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, e.out());
  if (service == nullptr) {
    // The service's own text ("Failed to execute child process "dbus-launch" ...") follows words
    // that say what is missing.
    IoError err = e.to_io("no reply");
    err.message = "no Secret Service keyring is reachable on this desktop (" + err.message + ")";
    return fail(std::move(err));
  }
  return GRef<SecretService>(service);
}

// The default collection, or null when the keyring has none.
IoResult<GRef<SecretCollection>> default_collection(SecretService* service) {
  ErrorBox e;
  SecretCollection* c =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, e.out());
  // Failure is told by the error, not by the pointer: a keyring with no default alias returns null
  // without an error, and that passes on as an empty GRef.
  if (e.err != nullptr) return fail(e.to_io("could not open the default keyring"));
  return GRef<SecretCollection>(c);
}

// The created time and the D-Bus object path order the keys; the path breaks ties between items
// with the same timestamp.
struct FoundKey {
  guint64 created = 0;
  std::string object_path;
  std::string key;
};

IoResult<KeyringKeys> read_keys(SecretService* service) {
  Attributes attrs;
  ErrorBox e;
  // SECRET_SEARCH_ALL without UNLOCK lists locked items too and never raises a prompt.
  GList* items = secret_service_search_sync(service, key_schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, e.out());
  if (e.err != nullptr) return fail(e.to_io("could not search the keyring"));

  KeyringKeys result;
  std::vector<FoundKey> found;
  IoStatus status;
  // The loop stops at the first load failure, and status carries that failure past the loop so the
  // item list is still freed before returning.
  for (GList* l = items; l != nullptr && status; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    // A locked item's secret cannot be loaded; it only marks the result locked and is skipped.
    if (secret_item_get_locked(item)) {
      result.locked = true;
      continue;
    }
    ErrorBox le;
    if (!secret_item_load_secret_sync(item, nullptr, le.out())) {
      status = fail(le.to_io("could not read the token key"));
      break;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) continue;
    gsize len = 0;
    const gchar* text = secret_value_get(value, &len);
    // The secret is base64 of the raw key; only a decode of exactly kAesKeyBytes bytes is kept.
    std::optional<std::string> key = base64_decode(std::string_view(text, len));
    secret_value_unref(value);
    // A damaged item cannot have protected anything readable; it is passed over.
    if (!key || key->size() != kAesKeyBytes) continue;
    const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    found.push_back({secret_item_get_created(item), path != nullptr ? path : "", std::move(*key)});
  }
  g_list_free_full(items, g_object_unref);
  if (!status) return fail(status.error());

  // Oldest first, so every process picks the same key for new protections.
  std::sort(found.begin(), found.end(), [](const FoundKey& a, const FoundKey& b) {
    return std::tie(a.created, a.object_path) < std::tie(b.created, b.object_path);
  });
  for (FoundKey& f : found) result.keys.push_back(std::move(f.key));

  // With no usable key and no locked item, a locked default collection is the remaining way a
  // search finds nothing; checking it tells the caller to unlock rather than to create a key.
  if (result.keys.empty() && !result.locked) {
    IoResult<GRef<SecretCollection>> coll = default_collection(service);
    if (!coll) return fail(coll.error());
    // A keyring without a default collection leaves locked false.
    if (*coll && secret_collection_get_locked(coll->get())) result.locked = true;
  }
  return result;
}

// Adds one fresh key item to the default collection; refuses when there is no default collection
// or it is locked.
IoStatus store_new_key(SecretService* service) {
  IoResult<GRef<SecretCollection>> coll = default_collection(service);
  if (!coll) return fail(coll.error());
  if (!*coll) return fail(io_other("the keyring has no default collection to keep the token key in"));
  if (secret_collection_get_locked(coll->get())) return fail(io_other(kKeyringLockedMessage));

  IoResult<std::string> key = random_key();
  if (!key) return fail(key.error());
  std::string text = base64_encode(*key);
  // The raw key and its base64 text are wiped as soon as the SecretValue has been made from them.
  OPENSSL_cleanse(key->data(), key->size());
  SecretValue* value = secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain");
  OPENSSL_cleanse(text.data(), text.size());

  Attributes attrs;
  ErrorBox e;
  // Without SECRET_ITEM_CREATE_REPLACE: an existing key is never overwritten.
  SecretItem* item = secret_item_create_sync(coll->get(), key_schema(), attrs.table, "Tavra saved-login key", value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, e.out());
  secret_value_unref(value);
  if (item == nullptr) return fail(e.to_io("could not store the token key"));
  // The new item is not kept; the caller reads the keys back from the keyring instead.
  g_object_unref(item);
  return {};
}

}  // namespace

// A connection of its own for each call, dropped by the GRef on return.
IoResult<KeyringKeys> read_token_keys() {
  IoResult<GRef<SecretService>> service = connect();
  if (!service) return fail(service.error());
  return read_keys(service->get());
}

IoResult<std::string> key_for_protecting(const std::filesystem::path& lock_file) {
  IoResult<GRef<SecretService>> service = connect();
  if (!service) return fail(service.error());
  IoResult<KeyringKeys> keys = read_keys(service->get());
  if (!keys) return fail(keys.error());
  // Fast path: any readable key is used without taking the lock.
  if (!keys->keys.empty()) return std::move(keys->keys.front());
  // A locked item may hold the key, so none is created beside it and the caller is asked to
  // unlock.
  if (keys->locked) return fail(io_other(kKeyringLockedMessage));

  // The lock lives in the result until the function returns, covering the recheck, the store and
  // the read-back.
  IoResult<std::optional<FileLock>> lock = FileLock::acquire(lock_file, FileLock::Mode::exclusive, true);
  if (!lock) {
    IoError err = lock.error();
    err.message = "could not lock " + lock_file.string() + ": " + err.message;
    return fail(std::move(err));
  }
  // Another process may have created the key while we waited for the lock.
  keys = read_keys(service->get());
  if (!keys) return fail(keys.error());
  if (keys->keys.empty()) {
    if (keys->locked) return fail(io_other(kKeyringLockedMessage));
    IoStatus stored = store_new_key(service->get());
    if (!stored) return fail(stored.error());
    // Read back rather than returning the generated key, so every process takes the same oldest
    // key even if more than one item exists.
    keys = read_keys(service->get());
    if (!keys) return fail(keys.error());
  }
  // Reached when the store succeeded but the search finds no readable key, for instance because
  // the new item is locked.
  if (keys->keys.empty()) return fail(io_other("the token key could not be read back from the keyring"));
  return std::move(keys->keys.front());
}

}  // namespace tavra::platform::detail
