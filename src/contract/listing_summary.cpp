#include "contract/listing_summary.hpp"

namespace contract {

void write_listing_summary(const ListingSummary& summary, std::string& out) {
  json::write_compact(summary, out);
}

}  // namespace contract
