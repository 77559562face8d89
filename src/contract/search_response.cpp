/*
 * Leaves the writing to json::write_compact, driven by the response's record description.
 */
#include "contract/search_response.hpp"

namespace contract {

void write_search_response(const SearchResponse& response, std::string& out) {
  json::write_compact(response, out);
}

}  // namespace contract
