#pragma once
// What every store-using subcommand shares: the store at TAVRA_STORE (else <home>/.tavra),
// and failures printed as their display text with exit code 1.

#include "tavra/base/io_error.hpp"
#include "tavra/store.hpp"

namespace tavra::bench {

IoResult<Store> open_store();

// Prints the error's text on stderr and returns 1.
int report_error(const IoError& err);

}  // namespace tavra::bench
