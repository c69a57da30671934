/*
 * Opens the library's Store at its root, turning a missing root or a store error into display
 * text.
 */
#include "app/local_store.hpp"

#include "tavra/settings.hpp"

namespace tavra::desktop {

tl::expected<Store, std::string> open_local_store() {
  auto root = store_root();
  if (!root) return tl::unexpected(std::string("no home directory available for the local cache"));
  auto store = Store::open(std::move(*root));
  if (!store) return tl::unexpected(store.error().display());
  return std::move(*store);
}

}  // namespace tavra::desktop
