/*
 * Turns environment variables into the claims that requests run with, or into a StartupError.
 * load_claims() tries the sources in turn and returns from the first that applies, so a refused
 * key or claims text is an error and not a reason to try the next source. For a key,
 * verify_agent_key() decodes the configured digest, hashes the key with OpenSSL and compares the
 * two; the built-in agent claims follow only on a match. The functions share constants but no
 * changing state.
 */
#include "mcp/claims_loader.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "json/record.hpp"
#include "mcp/environment.hpp"
#include "text/stderr_line.hpp"

namespace mcp {
namespace {

using services::Role;
using services::Scope;

constexpr std::size_t kDigestSize = 32;

constexpr const char* kApiKeyVariable = "MARKETPLACE_API_KEY";
constexpr const char* kAgentKeyDigestVariable = "MARKETPLACE_MCP_AGENT_KEY_SHA256";
constexpr const char* kClaimsJsonVariable = "MARKETPLACE_MCP_CLAIMS_JSON";
constexpr const char* kDevClaimsVariable = "MARKETPLACE_MCP_ALLOW_DEV_CLAIMS";

constexpr std::array<std::string_view, 5> kDevSwitchValues = {"1", "on", "yes", "true", "TRUE"};

std::vector<Scope> built_in_scopes() {
  return {Scope::ListingCreate,
          Scope::ListingRead,
          Scope::ListingSearch,
          Scope::NegotiationCreate,
          Scope::NegotiationRead,
          Scope::NegotiationOfferSubmit,
          Scope::NegotiationRevealRequest,
          Scope::RevealApprove};
}

// Returns -1 for a character that is no hexadecimal digit, so callers must test the sign before
// they combine digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length is checked first, which keeps both reads of each round inside the text: the last
// round, i = 31, reads characters 62 and 63. Each pair gives one byte, high digit first: "a0"
// becomes 10 * 16 + 0 = 160.
std::optional<std::array<unsigned char, kDigestSize>> decode_digest(std::string_view hex) {
  if (hex.size() != 2 * kDigestSize) return std::nullopt;
  std::array<unsigned char, kDigestSize> digest{};
  for (std::size_t i = 0; i < kDigestSize; ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

// The comparison is exact, without trimming or folding case: "True" and "YES" leave the switch
// off, as does an unset variable.
bool is_dev_switch_on(const std::optional<std::string>& value) {
  if (!value) return false;
  for (const std::string_view accepted : kDevSwitchValues) {
    if (*value == accepted) return true;
  }
  return false;
}

}  // namespace

// Carries the same scopes as dev_claims(), but also Role::Admin and other account identifiers.
services::Claims agent_claims() {
  return {.sub = "mcp-agent",
          .roles = {Role::SellerListingWriter, Role::SellerNegotiator,
                    Role::SellerContactRevealApprover, Role::BuyerSearcher, Role::BuyerNegotiator,
                    Role::Admin},
          .scopes = built_in_scopes(),
          .seller_account_id = "demo-seller",
          .buyer_agent_id = "demo-buyer",
          .hardware_id = std::nullopt,
          .exp = std::nullopt};
}

services::Claims dev_claims() {
  return {.sub = "mcp-agent-dev",
          .roles = {Role::SellerListingWriter, Role::SellerNegotiator,
                    Role::SellerContactRevealApprover, Role::BuyerSearcher, Role::BuyerNegotiator},
          .scopes = built_in_scopes(),
          .seller_account_id = "seller-1",
          .buyer_agent_id = "buyer-1",
          .hardware_id = std::nullopt,
          .exp = std::nullopt};
}

std::expected<void, StartupError> verify_agent_key(std::string_view key,
                                                   const std::optional<std::string>& digest_hex) {
  if (!digest_hex) {
    return std::unexpected(StartupError{
        "MARKETPLACE_API_KEY cannot be verified: MARKETPLACE_MCP_AGENT_KEY_SHA256 is not set"});
  }
  const auto expected = decode_digest(*digest_hex);
  if (!expected) {
    return std::unexpected(
        StartupError{"MARKETPLACE_API_KEY cannot be verified: MARKETPLACE_MCP_AGENT_KEY_SHA256 "
                     "is not a SHA-256 digest in hexadecimal (64 digits)"});
  }
  // EVP_Digest may write up to EVP_MAX_MD_SIZE bytes for the digest it is given, so the buffer has
  // that size; only the first kDigestSize bytes are compared.
  std::array<unsigned char, EVP_MAX_MD_SIZE> actual{};
  unsigned int actual_size = 0;
  if (EVP_Digest(key.data(), key.size(), actual.data(), &actual_size, EVP_sha256(), nullptr) != 1 ||
      actual_size != kDigestSize) {
    return std::unexpected(
        StartupError{"MARKETPLACE_API_KEY cannot be verified: SHA-256 is not available"});
  }
  // The outcome is kept in a variable so that the computed digest is wiped before either return.
  // CRYPTO_memcmp gives 0 for equal bytes.
  const bool matches = CRYPTO_memcmp(actual.data(), expected->data(), kDigestSize) == 0;
  OPENSSL_cleanse(actual.data(), actual.size());
  if (!matches) {
    return std::unexpected(
        StartupError{"MARKETPLACE_API_KEY does not match the configured agent key"});
  }
  return {};
}

std::expected<services::Claims, StartupError> load_claims() {
  if (std::optional<std::string> key = env_text(kApiKeyVariable); key && !key->empty()) {
    const std::expected<void, StartupError> verified =
        verify_agent_key(*key, env_text(kAgentKeyDigestVariable));
    // Wipes this copy of the key before the outcome is looked at, so that the refusal path wipes
    // it too.
    OPENSSL_cleanse(key->data(), key->size());
    if (!verified) return std::unexpected(verified.error());
    text::write_stderr_line({"using MARKETPLACE_API_KEY for MCP agent auth"});
    return agent_claims();
  }
  // Once this variable is present the development switch is not read, even if the text fails to
  // decode.
  if (const std::optional<std::string> text = env_text(kClaimsJsonVariable)) {
    std::expected<services::Claims, std::string> claims = json::read_text<services::Claims>(*text);
    if (!claims) {
      return std::unexpected(
          StartupError{"invalid MARKETPLACE_MCP_CLAIMS_JSON payload: " + claims.error()});
    }
    // The error types of the two std::expected differ, so the claims are moved out into a new one.
    return std::move(*claims);
  }
  if (is_dev_switch_on(env_text(kDevClaimsVariable))) {
    text::write_stderr_line({"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS=1; using built-in dev claims"});
    return dev_claims();
  }
  return std::unexpected(
      StartupError{"missing MARKETPLACE_MCP_CLAIMS_JSON; pass explicit launcher claims or set "
                   "MARKETPLACE_MCP_ALLOW_DEV_CLAIMS=1 for local smoke tests"});
}

}  // namespace mcp
