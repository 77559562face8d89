// The audit payload written as text around the texts of the request and the response.

#include "app/request_audit_writer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/event_payloads.hpp"
#include "app/support/backend_fixture.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "repositories/support/negotiation_fixture.hpp"

namespace {

using app::test_support::create_request;
using app::test_support::laptop_payload;

// The text form reads back as the value form, and its request and response parts are the
// compact texts of each, so that an idempotency record can keep them.
TEST(AuditPayloads, TextFormReadsBackAsTheValueAndHoldsBothTextsAsParts) {
  const contract::SubmitOfferRequest offer{
      .offer_currency = "USD", .offer_amount = 120.5, .idempotency_key = "k2"};
  contract::NegotiationResponse countered = repositories::test_support::opened_negotiation();
  countered.status = contract::NegotiationStatus::Countered;

  app::RequestAuditWriter writer(offer);
  writer.write_response(countered);
  const app::RequestAuditTexts texts = writer.texts();

  const auto read = json::parse(texts.payload.view());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, app::request_audit_payload(offer, countered));
  EXPECT_EQ(texts.request.view(), json::to_compact_text(offer));
  EXPECT_EQ(texts.response.view(), json::to_compact_text(countered));
}

// A response that repeats a member of the request reuses its text: the payload and both parts are
// those of the writer that writes everything, whatever the text holds, and a member the request
// leaves out is written from the response.
TEST(AuditPayloads, AResponseRepeatingARequestMemberReusesItsText) {
  for (const char* title : {"Laptop", "Laptop \"14\" für Zürich\n", ""}) {
    SCOPED_TRACE(title);
    const contract::CreateListingRequest request = create_request("k1", "acct-1", title);
    contract::ListingSummary created{.listing_id = "lst_000001",
                                     .status = contract::ListingStatus::Active,
                                     .version = 1,
                                     .listing = request.listing};
    for (const bool with_seller : {false, true}) {
      if (with_seller) created.seller_name = "Ana";

      app::RequestAuditWriter everything(request);
      everything.write_response(created);
      app::RequestAuditWriter sharing(request, &contract::CreateListingRequest::listing);
      sharing.write_response_sharing(created, &contract::ListingSummary::listing);

      EXPECT_EQ(sharing.texts().payload.view(), everything.texts().payload.view());
      EXPECT_EQ(sharing.request_text(), everything.request_text());
      EXPECT_EQ(sharing.response_text(), everything.response_text());
    }
  }

  contract::ListingPayload without_sku = laptop_payload("acct-1", "Lamp");
  contract::ListingPayload with_sku = without_sku;
  with_sku.sku = "SKU-1";
  app::RequestAuditWriter everything(without_sku);
  everything.write_response(with_sku);
  app::RequestAuditWriter sharing(without_sku, &contract::ListingPayload::sku);
  sharing.write_response_sharing(with_sku, &contract::ListingPayload::sku);
  EXPECT_EQ(sharing.texts().payload.view(), everything.texts().payload.view());
}

}  // namespace
