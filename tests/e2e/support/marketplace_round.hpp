#pragma once
// The eleven tools, each called at least once, on the PostgreSQL back end: a seller process and
// a buyer process with claims of their own take three new listings from creation to a revealed
// contact, an accepted and a turned-down negotiation.

#include <memory>
#include <string>
#include <vector>

#include "e2e/support/mcp_client.hpp"

namespace e2e {

class MarketplaceRound {
 public:
  // Starts the two sidecars on `database_url` with a seller account and a buyer agent of their
  // own, and completes their handshakes.
  explicit MarketplaceRound(const std::string& database_url);

  struct Outcome {
    // "tool: text" of the first failure of each call that failed.
    std::vector<std::string> failed_once;
    // "tool: text" of each call that failed when tried again too; the round stops at the first.
    std::vector<std::string> failed;
    // The tool of every failure of a call that only reads.
    std::vector<std::string> failed_reads;
    // "tool: member" of each answer whose member differs from what the round expects.
    std::vector<std::string> wrong;
  };

  // Runs the round on new listings. A call that fails is tried once more with the same
  // arguments (a failed call changed nothing, so its idempotency key is still free).
  Outcome run();

 private:
  std::unique_ptr<McpClient> seller_;
  std::unique_ptr<McpClient> buyer_;
  std::string seller_account_;
  std::string buyer_agent_;
  int rounds_ = 0;
};

}  // namespace e2e
