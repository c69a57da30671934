#pragma once
// The price of fetching or publishing one build, in unique chunks and bytes.

#include <cstdint>
#include <string>

#include "tavra/content_id.hpp"
#include "tavra/io_error.hpp"
#include "tavra/remote.hpp"
#include "tavra/store.hpp"

namespace tavra {

struct TransferPlan {
  std::uint64_t total_chunks = 0;
  std::uint64_t missing_chunks = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t missing_bytes = 0;
  friend bool operator==(const TransferPlan&, const TransferPlan&) = default;
};

// What a fetch would download: may leave the server's manifest in the store.
IoResult<TransferPlan> plan_fetch(const Store& store, const Remote& remote, const ContentId& id);

// What a publish would upload: one presence request for the stored build.
IoResult<TransferPlan> plan_publish(const Store& store, const Remote& remote, const ContentId& id);

// {"total_chunks":..,"missing_chunks":..,"total_bytes":..,"missing_bytes":..}
std::string write_transfer_plan_json(const TransferPlan& plan);

}  // namespace tavra
