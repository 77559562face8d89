/*
 * Checks how a contact reveal response is read from JSON and written out again. Reading runs
 * through a table that pairs an input with the expected error text. Writing covers a pending and
 * an approved value in two forms, the compact text in member order and the value form with sorted
 * keys, and then reads the value form back.
 */
#include "contract/contact_reveal_response.hpp"

#include <gtest/gtest.h>

#include <string>

#include "contract/support/read_cases.hpp"
#include "json/record.hpp"

namespace {

using contract::ContactRevealResponse;
using contract::RevealStatus;
using contract_test::ReadCase;

// In the array form the length in the message is not the length given. For three elements,
// positions 3 to 5 are optional and count as absent, so the first gap is updated_at at position 6
// and the message says 6.
TEST(ContactRevealResponse, Reads) {
  // An empty second string marks an input that must be read. A wrong type is reported ahead of a
  // missing member: the case with a null reveal_status also lacks updated_at, yet the message
  // names the null.
  const ReadCase cases[] = {
      {R"({"reveal_id":"rev_1","negotiation_id":"neg_1","reveal_status":"pending",)"
       R"("updated_at":"t","approved_at":null,"extra":1})",
       ""},
      {R"({"reveal_id":"rev_1","negotiation_id":"neg_1","reveal_status":{"approved":null},)"
       R"("updated_at":"t"})",
       ""},
      {R"({"reveal_id":"rev_1","negotiation_id":"neg_1","reveal_status":"pending",)"
       R"("updated_at":"t","approved_at":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"reveal_id":"rev_1","negotiation_id":"neg_1","reveal_status":"pending"})",
       "missing field `updated_at`"},
      {R"({"reveal_id":"rev_1","negotiation_id":"neg_1"})", "missing field `reveal_status`"},
      {R"({"reveal_id":"rev_1","negotiation_id":"neg_1","reveal_status":"Pending"})",
       "unknown variant `Pending`, expected one of `pending`, `approved`, `rejected`, `expired`"},
      {R"({"reveal_id":"rev_1","negotiation_id":"neg_1","reveal_status":null})",
       "invalid type: null, expected string or map"},
      {R"({"reveal_id":1,"updated_at":2})", "invalid type: integer `1`, expected a string"},
      {R"(["rev_1","neg_1"])",
       "invalid length 2, expected struct ContactRevealResponse with 7 elements"},
      {R"(["rev_1","neg_1","pending"])",
       "invalid length 6, expected struct ContactRevealResponse with 7 elements"},
      {R"(["rev_1","neg_1","pending",null,null,null])",
       "invalid length 6, expected struct ContactRevealResponse with 7 elements"},
      {R"(["rev_1","neg_1","pending",null,null,null,"t"])", ""},
      {R"(["rev_1","neg_1","pending",null,null,null,"t",null])",
       "invalid length 8, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct ContactRevealResponse with 7 elements"},
      {"false", "invalid type: boolean `false`, expected struct ContactRevealResponse"},
  };
  contract_test::expect_reads<ContactRevealResponse>(cases);
}

TEST(ContactRevealResponse, Writes) {
  // The two empty braces are the phone reference and the approval time. The expected text leaves
  // them out rather than writing null.
  const ContactRevealResponse pending{"rev_1",
                                      "neg_1",
                                      RevealStatus::Pending,
                                      {},
                                      "2026-03-01T10:15:00Z",
                                      {},
                                      "2026-03-01T10:00:00Z"};
  EXPECT_EQ(json::to_compact_text(pending),
            R"({"reveal_id":"rev_1","negotiation_id":"neg_1","reveal_status":"pending",)"
            R"("expires_at":"2026-03-01T10:15:00Z","updated_at":"2026-03-01T10:00:00Z"})");
  contract_test::expect_value_round_trip(pending);

  // Fills the seven members, so the optional ones show their places between the required ones.
  const ContactRevealResponse approved{"rev_1",
                                       "neg_1",
                                       RevealStatus::Approved,
                                       "phone_ref_1",
                                       "2026-03-01T10:15:00Z",
                                       "2026-03-01T10:05:00Z",
                                       "2026-03-01T10:05:00Z"};
  EXPECT_EQ(json::to_compact_text(approved),
            R"({"reveal_id":"rev_1","negotiation_id":"neg_1","reveal_status":"approved",)"
            R"("revealed_phone_reference":"phone_ref_1","expires_at":"2026-03-01T10:15:00Z",)"
            R"("approved_at":"2026-03-01T10:05:00Z","updated_at":"2026-03-01T10:05:00Z"})");
  // The value form sorts its keys, so approved_at comes first although it is declared sixth.
  EXPECT_EQ(contract_test::value_text(approved),
            R"({"approved_at":"2026-03-01T10:05:00Z","expires_at":"2026-03-01T10:15:00Z",)"
            R"("negotiation_id":"neg_1","reveal_id":"rev_1","reveal_status":"approved",)"
            R"("revealed_phone_reference":"phone_ref_1","updated_at":"2026-03-01T10:05:00Z"})");
  contract_test::expect_value_round_trip(approved);

  // Comparing whole structs also catches a member that is written correctly but lost or misplaced
  // on reading.
  const auto back = json::read<ContactRevealResponse>(json::to_value(approved));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, approved);
}

}  // namespace
