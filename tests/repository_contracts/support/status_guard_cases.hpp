#pragma once
// The states in which a guarded change to contact_requested finds a negotiation that its caller
// saw reserved at version 1, and whether the change applies: the negotiation store's own guarded
// change and the reveal store's request meet the same table.

#include <array>
#include <optional>
#include <string_view>

#include "contract/enumerations.hpp"

namespace repositories::test_support {

struct StatusGuardCase {
  std::string_view name;
  std::optional<contract::NegotiationStatus> set_before;  // through the unguarded change
  bool offer_before;
  bool applies;
};

inline constexpr std::array<StatusGuardCase, 4> kStatusGuardCases = {{
    {"unchanged", std::nullopt, false, true},
    {"already the new status", contract::NegotiationStatus::ContactRequested, false, true},
    {"another status", contract::NegotiationStatus::ContactRevealed, false, false},
    {"moved by an offer", std::nullopt, true, false},
}};

}  // namespace repositories::test_support
