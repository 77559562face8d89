// The audit payload written as text around the texts of the request and the response.

#include "app/request_audit_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/event_payloads.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "repositories/support/negotiation_fixture.hpp"

namespace {

// The text form reads back as the value form, and its request and response parts are the
// compact texts of each, so that an idempotency record can keep them. The request's text stays
// where it was while the response is written, as the call's fingerprint looks at it throughout.
TEST(AuditPayloads, TextFormReadsBackAsTheValueAndHoldsBothTextsAsParts) {
  const contract::SubmitOfferRequest offer{
      .offer_currency = "USD", .offer_amount = 120.5, .idempotency_key = "k2"};
  contract::NegotiationResponse countered = repositories::test_support::opened_negotiation();
  countered.status = contract::NegotiationStatus::Countered;

  app::RequestAuditWriter writer(offer);
  const std::string_view fingerprint = writer.request_text();
  writer.write_response(countered);
  EXPECT_EQ(fingerprint, json::to_compact_text(offer));
  EXPECT_EQ(writer.response_text(), json::to_compact_text(countered));
  const app::RequestAuditTexts texts = writer.texts();

  const auto read = json::parse(texts.payload.view());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, app::request_audit_payload(offer, countered));
  EXPECT_EQ(texts.request.view(), json::to_compact_text(offer));
  EXPECT_EQ(texts.response.view(), json::to_compact_text(countered));
}

}  // namespace
