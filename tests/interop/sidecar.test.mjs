// The sidecar as a client written by others sees it: the MCP TypeScript SDK's Client over its
// stdio transport, on the in-memory back end and on the PostgreSQL server named by
// MARKETPLACE_TEST_DATABASE_URL. With MARKETPLACE_INTEROP_REQUIRE_DATABASE=1 a missing URL fails
// the PostgreSQL tests instead of skipping them.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { McpError } from '@modelcontextprotocol/sdk/types.js';
import Ajv from 'ajv';

import {
  callOk,
  developmentBuyer,
  developmentClaims,
  developmentSeller,
  laptopListing,
  resultText,
  startSidecar,
} from './sidecar.mjs';

const databaseUrl = process.env.MARKETPLACE_TEST_DATABASE_URL ?? '';
const databaseRequired = process.env.MARKETPLACE_INTEROP_REQUIRE_DATABASE === '1';

const kTools = {
  create_listing: ['Create a new listing', 'CreateListingRequest'],
  search_listings: ['Search listings', 'SearchRequest'],
  agent_query: ['Query the marketplace with natural language', 'AgentQueryRequest'],
  get_listing: ['Get a listing by id', 'GetListingInput'],
  open_negotiation: ['Open a negotiation', 'OpenNegotiationRequest'],
  submit_offer: ['Submit an offer', 'SubmitOfferInput'],
  get_negotiation_status: ['Get negotiation status', 'GetNegotiationStatusInput'],
  request_contact_reveal: [
    'Request contact reveal for a reserved negotiation',
    'RequestContactRevealInput',
  ],
  approve_contact_reveal: ['Approve a contact reveal', 'ApproveContactRevealInput'],
  accept_negotiation: ['Accept a negotiation', 'AcceptNegotiationInput'],
  reject_negotiation: ['Reject a negotiation', 'RejectNegotiationInput'],
};

const kInstructions =
  'Marketplace desktop MCP sidecar. Tool execution timeout: 10000ms. ' +
  'Use MCP_TOOL_TIMEOUT_MS env var to configure.';

const kDraft07 = 'http://json-schema.org/draft-07/schema#';
const kTime = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/;
const kUuidV4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// A tag that keeps this run's rows apart from every other run's on a shared database.
const runTag = randomBytes(6).toString('hex');

// Every member of `expected` is in `actual` with an equal value, recursively into objects.
function assertContains(actual, expected, where = '') {
  if (expected === null || typeof expected !== 'object' || Array.isArray(expected)) {
    assert.deepEqual(actual, expected, where);
    return;
  }
  for (const [key, value] of Object.entries(expected)) {
    assertContains(actual?.[key], value, `${where}.${key}`);
  }
}

// Ajv (draft-07) refuses "nullable" without a "type" beside it, as the published schemas have it
// next to "$ref" and alone; a client that validates with Ajv drops the keyword first. The
// number formats are declared so that strict mode accepts them.
function withoutNullable(schema) {
  if (Array.isArray(schema)) return schema.map(withoutNullable);
  if (schema === null || typeof schema !== 'object') return schema;
  return Object.fromEntries(
    Object.entries(schema)
      .filter(([key]) => key !== 'nullable')
      .map(([key, value]) => [key, withoutNullable(value)]),
  );
}

function compileInputSchemas(tools) {
  const ajv = new Ajv({ strict: true, formats: { double: true, int32: true, uint32: true } });
  return Object.fromEntries(
    tools.map((tool) => [tool.name, ajv.compile(withoutNullable(tool.inputSchema))]),
  );
}

// The two sides of the marketplace. In memory, one process with the development claims plays
// both (a second process would have a store of its own). On PostgreSQL a seller process and a
// buyer process with claims of their own share the database.
const kBackends = [
  {
    name: 'in memory',
    skip: false,
    // The in-memory store writes the expiry as the request time and the period.
    revealExpiry: (requestedAt) => `${requestedAt}+900s`,
    async start() {
      const trader = await startSidecar(developmentClaims);
      return {
        seller: trader,
        buyer: trader,
        sellerAccount: developmentSeller,
        buyerAgent: developmentBuyer,
        sellerLabel: 'SellerListingWriter',
        buyerLabel: 'SellerListingWriter',
        expectedStderr: 'MARKETPLACE_MCP_ALLOW_DEV_CLAIMS=1; using built-in dev claims\n',
      };
    },
  },
  {
    name: 'PostgreSQL',
    skip: !databaseUrl && !databaseRequired && 'MARKETPLACE_TEST_DATABASE_URL is not set',
    // The database computes the expiry and reads it back as UTC text.
    revealExpiry: (requestedAt) =>
      new Date(Date.parse(requestedAt) + 900_000).toISOString().replace('.000Z', 'Z'),
    async start() {
      assert.ok(databaseUrl, 'MARKETPLACE_TEST_DATABASE_URL must name the test server');
      const sellerAccount = `acct-interop-${runTag}`;
      const buyerAgent = `agent-interop-${runTag}`;
      const database = { MARKETPLACE_MCP_DATABASE_URL: databaseUrl, DATABASE_MAX_CONNECTIONS: '8' };
      const seller = await startSidecar({
        ...database,
        MARKETPLACE_MCP_CLAIMS_JSON: JSON.stringify({
          sub: `seller-${runTag}`,
          roles: ['seller_negotiator', 'seller_listing_writer', 'seller_contact_reveal_approver'],
          scopes: [
            'listing:create',
            'listing:read',
            'listing:search',
            'negotiation:read',
            'negotiation:offer:submit',
            'reveal:approve',
          ],
          seller_account_id: sellerAccount,
        }),
      });
      const buyer = await startSidecar({
        ...database,
        MARKETPLACE_MCP_CLAIMS_JSON: JSON.stringify({
          sub: `buyer-${runTag}`,
          roles: ['buyer_negotiator', 'buyer_searcher'],
          scopes: [
            'listing:read',
            'listing:search',
            'negotiation:create',
            'negotiation:read',
            'negotiation:offer:submit',
            'negotiation:reveal:request',
          ],
          buyer_agent_id: buyerAgent,
        }),
      });
      return {
        seller,
        buyer,
        sellerAccount,
        buyerAgent,
        sellerLabel: 'SellerNegotiator',
        buyerLabel: 'BuyerNegotiator',
        expectedStderr: '',
      };
    },
  },
];

for (const backend of kBackends) {
  describe(`sidecar ${backend.name}`, { skip: backend.skip }, () => {
    let sides;
    let tools;
    before(async () => {
      sides = await backend.start();
      tools = (await sides.seller.client.listTools()).tools;
    });
    after(async () => {
      if (!sides) return;
      await sides.seller.client.close();
      await sides.buyer.client.close();
    });

    test('describes itself in the initialize answer', () => {
      const { client } = sides.seller;
      assert.deepEqual(client.getServerCapabilities(), { tools: {} });
      assert.equal(client.getInstructions(), kInstructions);
      const info = client.getServerVersion();
      assert.equal(typeof info.name, 'string');
      assert.ok(info.name.length > 0 && info.version.length > 0, JSON.stringify(info));
    });

    test('lists the eleven tools with their descriptions and titled input schemas', () => {
      assert.deepEqual(
        Object.fromEntries(
          tools.map((tool) => [tool.name, [tool.description, tool.inputSchema.title]]),
        ),
        kTools,
      );
      for (const tool of tools) {
        assert.equal(tool.annotations, undefined, tool.name);
        assert.equal(tool.inputSchema.$schema, kDraft07, tool.name);
      }
    });

    test('input schemas compile with Ajv and refuse what the sidecar refuses', async () => {
      const validators = compileInputSchemas(tools);
      const { client } = sides.buyer;
      const good = {
        create_listing: laptopListing('k', 'acct', 'Laptop', 10, 'Paris'),
        search_listings: {},
        agent_query: { query: 'find laptops', conversation_id: 'c-1' },
        get_listing: { listing_id: 'lst_1' },
        open_negotiation: {
          listing_id: 'lst_1',
          buyer_agent_id: 'b',
          offer_currency: 'USD',
          offer_amount: 12,
          idempotency_key: 'k',
        },
        submit_offer: {
          negotiation_id: 'n',
          offer_currency: 'EUR',
          offer_amount: 1.5,
          idempotency_key: 'k',
        },
        get_negotiation_status: { negotiation_id: 'n', extra: [1] },
        request_contact_reveal: { negotiation_id: 'n', idempotency_key: 'k' },
        approve_contact_reveal: { reveal_id: 'r' },
        accept_negotiation: { negotiation_id: 'n', idempotency_key: '' },
        reject_negotiation: { negotiation_id: 'n', idempotency_key: 'k' },
      };
      for (const [name, args] of Object.entries(good)) {
        assert.ok(validators[name](args), `${name}: ${JSON.stringify(validators[name].errors)}`);
      }

      // Each refused by the schema and by the sidecar's reader, with the reader's message.
      const listing = laptopListing('k', 'acct', 'Laptop', 10, 'Paris').listing;
      const bad = [
        ['get_listing', {}, 'missing field `listing_id`'],
        ['get_listing', { listing_id: 5 }, 'invalid type: integer `5`, expected a string'],
        ['get_listing', { Listing_id: 'lst_1' }, 'missing field `listing_id`'],
        [
          'accept_negotiation',
          { negotiation_id: 1, idempotency_key: 2 },
          'invalid type: integer `2`, expected a string',
        ],
        ['submit_offer', { negotiation_id: 'n' }, 'missing field `offer_currency`'],
        [
          'submit_offer',
          { negotiation_id: 'n', offer_currency: 'USD', offer_amount: '12', idempotency_key: 'k' },
          'invalid type: string "12", expected f64',
        ],
        ['agent_query', { query: ['laptop'] }, 'invalid type: sequence, expected a string'],
        [
          'search_listings',
          { category: 'spaceship' },
          'unknown variant `spaceship`, expected one of `laptop`, `phone`, `tablet`, `desktop`, ' +
            '`monitor`, `accessory`, `camera`, `audio`, `gaming`, `appliance`, `furniture`, ' +
            '`vehicle_part`, `other`',
        ],
        [
          'create_listing',
          { idempotency_key: 'k', listing: { ...listing, price: { currency: 'USD' } } },
          'missing field `amount`',
        ],
      ];
      for (const [name, args, message] of bad) {
        const label = `${name} ${JSON.stringify(args)}`;
        assert.equal(validators[name](args), false, `the schema accepts ${label}`);
        await assert.rejects(client.callTool({ name, arguments: args }), (error) => {
          assert.ok(error instanceof McpError, label);
          assert.equal(error.code, -32602, label);
          assert.equal(
            error.message,
            `MCP error -32602: failed to deserialize parameters: ${message}`,
          );
          return true;
        });
      }
    });

    test('runs the marketplace from listing to revealed contact, accept and reject', async () => {
      const { seller, buyer, sellerAccount, buyerAgent } = sides;
      const city = `Interopolis${runTag}`;
      const create = (suffix, title, amount) =>
        callOk(
          seller.client,
          'create_listing',
          laptopListing(`create-${suffix}-${runTag}`, sellerAccount, title, amount, city),
        );
      const first = await create('a', 'ThinkPad X1', 899.5);
      const second = await create('b', 'ThinkPad T14', 950);
      const third = await create('c', 'ThinkPad E15', 999);
      assert.equal(first.status, 'active');
      assert.equal(first.listing.owner_id, sellerAccount);
      const ids = [first, second, third].map((listing) => listing.listing_id);
      for (const id of ids) assert.match(id, /^lst_/);

      // Another process (on PostgreSQL) reads the listing back as it was created; the database's
      // read adds members of its own (the seller's verification among them).
      assertContains(await callOk(buyer.client, 'get_listing', { listing_id: ids[0] }), first);

      const found = await callOk(buyer.client, 'search_listings', {
        query: 'thinkpad',
        location: { city },
      });
      assert.deepEqual(found.items.map((item) => item.listing_id).sort(), [...ids].sort());
      assert.equal(found.applied_sort_by, 'relevance');

      const question = `find laptops under $1000 in ${city}`;
      const answer = await callOk(buyer.client, 'agent_query', { query: question });
      assert.deepEqual([...answer.listing_ids].sort(), [...ids].sort());
      assert.ok(
        answer.message.startsWith(`I found 3 listings matching "${question}".`),
        answer.message,
      );
      assert.match(answer.conversation_id, kUuidV4);

      const open = (listingId, amount) =>
        callOk(buyer.client, 'open_negotiation', {
          listing_id: listingId,
          buyer_agent_id: buyerAgent,
          offer_currency: 'USD',
          offer_amount: amount,
          idempotency_key: `open-${listingId}`,
        });
      const offer = (client, negotiationId, amount, key) =>
        callOk(client, 'submit_offer', {
          negotiation_id: negotiationId,
          offer_currency: 'USD',
          offer_amount: amount,
          idempotency_key: `${key}-${negotiationId}`,
        });
      const keyed = (negotiationId, key) => ({
        negotiation_id: negotiationId,
        idempotency_key: `${key}-${negotiationId}`,
      });

      // The first listing: offers from both sides, then the contact reveal.
      const opened = await open(ids[0], 800);
      const negotiationId = opened.negotiation_id;
      assert.equal(negotiationId, `neg_${ids[0]}`);
      assert.equal(opened.status, 'reserved');
      assert.equal(opened.version, 1);
      assert.match(opened.reservation_lease_id, /^lease_/);
      assert.match(opened.updated_at, kTime);

      const countered = await offer(seller.client, negotiationId, 880.25, 'offer-1');
      assert.equal(countered.status, 'countered');
      assert.equal(countered.latest_offer_amount, 880.25);
      assert.equal(countered.version, 2);
      const recountered = await offer(buyer.client, negotiationId, 850, 'offer-2');
      assert.equal(recountered.version, 3);
      assert.deepEqual(
        recountered.offer_history.map((entry) => [
          entry.entry_type,
          entry.actor_role,
          entry.offer_amount,
        ]),
        [
          ['offer', sides.buyerLabel, 800],
          ['offer', sides.sellerLabel, 880.25],
          ['offer', sides.buyerLabel, 850],
        ],
      );

      const requested = await callOk(
        buyer.client,
        'request_contact_reveal',
        keyed(negotiationId, 'reveal'),
      );
      assert.equal(requested.reveal_status, 'pending');
      assert.equal(requested.expires_at, backend.revealExpiry(requested.updated_at));
      const approved = await callOk(seller.client, 'approve_contact_reveal', {
        reveal_id: requested.reveal_id,
      });
      assert.equal(approved.reveal_status, 'approved');
      assert.equal(approved.revealed_phone_reference, 'phone_ref_stub');

      const status = await callOk(buyer.client, 'get_negotiation_status', {
        negotiation_id: negotiationId,
      });
      assert.equal(status.status, 'contact_revealed');
      assert.equal(status.reveal_id, requested.reveal_id);
      assert.equal(status.reservation_lease_id, opened.reservation_lease_id);
      assert.equal(status.version, 3);
      assert.deepEqual(
        await callOk(seller.client, 'get_negotiation_status', { negotiation_id: negotiationId }),
        status,
      );

      // The second listing is sold at the buyer's offer, the third turned down.
      const toAccept = (await open(ids[1], 900)).negotiation_id;
      const accepted = await callOk(seller.client, 'accept_negotiation', keyed(toAccept, 'accept'));
      assert.equal(accepted.status, 'closed');
      assert.equal(accepted.final_offer_amount, 900);
      assert.equal(accepted.offer_history.at(-1).entry_type, 'accept');

      const toReject = (await open(ids[2], 500)).negotiation_id;
      const rejected = await callOk(seller.client, 'reject_negotiation', keyed(toReject, 'reject'));
      assert.equal(rejected.status, 'cancelled');
      assert.equal(rejected.offer_history.at(-1).entry_type, 'reject');
      // The reject released the listing's lease, and the status shows only an active lease.
      const { reservation_lease_id: released, ...withoutLease } = rejected;
      assert.match(released, /^lease_/);
      assert.deepEqual(
        await callOk(buyer.client, 'get_negotiation_status', { negotiation_id: toReject }),
        withoutLease,
      );
    });

    test('answers a failed operation as a tool error and an unknown tool as -32602', async () => {
      const { client } = sides.buyer;
      const result = await client.callTool({
        name: 'get_listing',
        arguments: { listing_id: `lst_missing_${runTag}` },
      });
      const { text, isError } = resultText(result);
      assert.equal(isError, true);
      assert.equal(
        text,
        '{"error":{"code":"not_found","details":null,"message":"listing not found"}}',
      );

      await assert.rejects(client.callTool({ name: 'Get_Listing', arguments: {} }), (error) => {
        assert.ok(error instanceof McpError);
        assert.equal(error.code, -32602);
        assert.equal(error.message, 'MCP error -32602: tool not found');
        return true;
      });
    });

    test('answers 50 concurrent calls on one connection, each with its own answer', async () => {
      const { client } = sides.buyer;
      const calls = Array.from({ length: 50 }, (_, i) =>
        i % 10 === 9
          ? client.ping().then((answer) => ['ping', answer])
          : callOk(client, 'agent_query', {
              query: `find laptops in Nowhere${runTag}`,
              conversation_id: `conversation-${i}`,
            }).then((answer) => [answer.conversation_id, answer.listing_ids]),
      );
      const answers = await Promise.all(calls);
      answers.forEach((answer, i) => {
        assert.deepEqual(answer, i % 10 === 9 ? ['ping', {}] : [`conversation-${i}`, undefined]);
      });
    });

    test('answers ping and ends when the client closes', async () => {
      assert.deepEqual(await sides.seller.client.ping(), {});
      for (const side of new Set([sides.seller, sides.buyer])) {
        assert.deepEqual(await side.close(), { code: 0, signal: null });
        assert.equal(side.stderrText(), sides.expectedStderr);
      }
    });
  });
}

describe('a client of the 2026-07-28 revision', () => {
  test('probes with server/discover, falls back to initialize and completes a call', async () => {
    const side = await startSidecar(developmentClaims, { discoverFirst: true });
    assert.deepEqual(side.discoverAnswer, {
      jsonrpc: '2.0',
      id: 'discover',
      error: { code: -32601, message: 'server/discover' },
    });
    assert.equal(side.client.getServerVersion().name, 'marketplace-mcp');
    const created = await callOk(
      side.client,
      'create_listing',
      laptopListing(`discover-${runTag}`, developmentSeller, 'ThinkPad', 700, 'Boston'),
    );
    assert.match(created.listing_id, /^lst_/);
    assert.deepEqual(await side.close(), { code: 0, signal: null });
  });
});
