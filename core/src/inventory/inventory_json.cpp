/*
 * Serializes cache statistics and prune reports as compact JSON text through the json library's
 * generic writer.
 */
#include "tavra/inventory.hpp"

namespace tavra {

std::string write_cache_stats_json(const CacheStats& stats) { return json::write_compact(stats); }

std::string write_prune_report_json(const PruneReport& report) { return json::write_compact(report); }

}  // namespace tavra
