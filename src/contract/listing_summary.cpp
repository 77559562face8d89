/*
 * Holds the one explicit instantiation of the ListingSummary writer and a plain function that uses
 * it.
 */
#include "contract/listing_summary.hpp"

// Pairs with the header's extern template, which keeps including files from instantiating it
// implicitly.
template void json::detail::write_record<contract::ListingSummary>(const contract::ListingSummary&,
                                                                   std::string&);

namespace contract {

void write_listing_summary(const ListingSummary& summary, std::string& out) {
  json::write_compact(summary, out);
}

}  // namespace contract
