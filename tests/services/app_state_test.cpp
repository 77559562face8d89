/*
 * Checks the set of in-memory stores that in_memory_backend wires together. Stores within one back
 * end must see each other's changes where they work on the same data, and two back ends must share
 * nothing. The tests write through one handle of AppState and read through another.
 */
#include "services/app_state.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "repositories/memory/in_memory_audit_event_repository.hpp"
#include "repositories/memory/in_memory_outbox_event_repository.hpp"

namespace services {
namespace {

// A fixed time handed to each call that takes one, so the results do not depend on the clock.
constexpr std::string_view kNow = "2026-03-01T10:00:00Z";

contract::CreateListingRequest listing_request() {
  contract::CreateListingRequest request;
  request.idempotency_key = "create-1";
  request.listing.owner_id = "seller-1";
  request.listing.title = "Laptop";
  request.listing.description = "A laptop";
  return request;
}

TEST(InMemoryBackendTest, EveryStoreStartsEmptyAndNumbersFromOne) {
  const AppState state = in_memory_backend();

  EXPECT_EQ(state.listing_repository->insert(listing_request()).value().listing_id, "lst_000001");
  // The lease names a negotiation that is not created until further down. The lookup after it must
  // still find nothing, so taking a lease does not create a negotiation.
  EXPECT_EQ(
      state.reservation_repository
          ->create_lease(repositories::LeaseListingId{"lst_000001"},
                         repositories::LeaseNegotiationId{"neg_lst_000001"}, "agent-1", kNow, 3600)
          .value()
          .lease_id,
      "lease_000001");
  EXPECT_EQ(state.negotiation_repository->get("neg_lst_000001").value(), std::nullopt);
  // The reveal store moves the negotiations of the same back end.
  ASSERT_TRUE(state.negotiation_repository->create(
      {.negotiation_id = "neg_lst_000001", .status = contract::NegotiationStatus::Reserved},
      "open-1", kNow));
  // Needs the negotiation created just above in status Reserved, the status this call says it saw.
  // The following lookup goes through the negotiation store and must show the new status there.
  EXPECT_EQ(state.contact_reveal_repository
                ->request("neg_lst_000001", {.status = contract::NegotiationStatus::Reserved},
                          "agent-1", "k", kNow)
                .value()
                .reveal_id,
            "rev_000001");
  EXPECT_EQ(state.negotiation_repository->get("neg_lst_000001").value()->status,
            contract::NegotiationStatus::ContactRequested);
  // Inserting a listing owned by "seller-1" does not create a seller account for that owner.
  EXPECT_EQ(state.seller_account_repository->get_by_owner("seller-1").value(), std::nullopt);

  ASSERT_TRUE(state.audit_event_repository->append({}));
  ASSERT_TRUE(state.outbox_event_repository->enqueue({}));
  // events() is reached through the concrete type. The cast gives null if the back end holds
  // another type, so both pointers are checked before use.
  const auto audit = std::dynamic_pointer_cast<repositories::InMemoryAuditEventRepository>(
      state.audit_event_repository);
  const auto outbox = std::dynamic_pointer_cast<repositories::InMemoryOutboxEventRepository>(
      state.outbox_event_repository);
  ASSERT_TRUE(audit && outbox);
  EXPECT_EQ(audit->events().at(0).id, 1);
  EXPECT_EQ(outbox->events().at(0).id, 1);
}

TEST(InMemoryBackendTest, TheThreeListingHandlesShareOneStore) {
  const AppState state = in_memory_backend();
  const std::string id = state.listing_repository->insert(listing_request()).value().listing_id;

  EXPECT_TRUE(state.search_service->get(id).value().has_value());
  EXPECT_EQ(state.agent_search_service->search({}).value().items.size(), 1u);
}

TEST(InMemoryBackendTest, EachBackEndHasStoresOfItsOwn) {
  const AppState first = in_memory_backend();
  ASSERT_TRUE(first.listing_repository->insert(listing_request()));

  // Made after the first back end has stored a listing. Finding no items and numbering from
  // lst_000001 again shows that neither the data nor the counter is shared.
  const AppState second = in_memory_backend();

  EXPECT_EQ(second.listing_repository->search({}).value().items.size(), 0u);
  EXPECT_EQ(second.listing_repository->insert(listing_request()).value().listing_id, "lst_000001");
  EXPECT_NE(first.idempotency_store, second.idempotency_store);
}

}  // namespace
}  // namespace services
