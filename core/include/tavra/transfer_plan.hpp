#pragma once
// The price of fetching or publishing one build, in unique chunks and bytes.

#include <cstdint>
#include <string>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/json.hpp"
#include "tavra/remote.hpp"
#include "tavra/store.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct TransferPlan {
  std::uint64_t total_chunks = 0;
  std::uint64_t missing_chunks = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t missing_bytes = 0;
  friend bool operator==(const TransferPlan&, const TransferPlan&) = default;
};

// What a fetch would download (a chunk whose object is not of the manifest's length among
// it, as pull_build counts): may leave the server's manifest in the store. Holds the store's
// shared lock throughout (waits while a prune runs).
IoResult<TransferPlan> plan_fetch(const Store& store, const Remote& remote, const ContentId& id);

// What a publish would upload: one presence request for the stored build.
IoResult<TransferPlan> plan_publish(const Store& store, const Remote& remote, const ContentId& id);

}  // namespace tavra

// The JSON form, {"total_chunks","missing_chunks","total_bytes","missing_bytes"}, for records
// that nest a plan.
template <>
struct tavra::json::Record<tavra::TransferPlan> {
  static constexpr std::string_view name = "TransferPlan";
  static constexpr auto fields = std::make_tuple(field("total_chunks", &TransferPlan::total_chunks),
                                                 field("missing_chunks", &TransferPlan::missing_chunks),
                                                 field("total_bytes", &TransferPlan::total_bytes),
                                                 field("missing_bytes", &TransferPlan::missing_bytes));
};
