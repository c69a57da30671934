/*
 * Opens the store at store_root's path, failing when there is no home directory, and prints error
 * messages with exit code 1.
 */
#include "store_access.hpp"

#include <cstdio>

#include "tavra/settings.hpp"

namespace tavra::bench {

IoResult<Store> open_store() {
  const auto root = store_root();
  if (!root) return fail_other("no home directory available for the local cache");
  return Store::open(*root);
}

int report_error(const IoError& err) {
  std::fprintf(stderr, "%s\n", err.message.c_str());
  return 1;
}

}  // namespace tavra::bench
