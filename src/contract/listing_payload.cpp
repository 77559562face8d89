/*
 * Writes a whole listing as one member of a larger object.
 */
#include "contract/listing_payload.hpp"

namespace contract {

void write_listing_field(json::CompactObjectWriter& writer, const ListingPayload& listing) {
  writer.field("listing", listing);
}

}  // namespace contract
