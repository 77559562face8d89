// One marketplace session through the MCP TypeScript SDK client: the sidecar with the development
// claims (seller account seller-1 and buyer agent buyer-1 in one caller) and the in-memory back
// end. Prints each call and its answer; exits with status 1 when a call fails.

import {
  developmentBuyer,
  developmentClaims,
  developmentSeller,
  laptopListing,
  resultText,
  sidecarBinary,
  startSidecar,
} from './sidecar.mjs';

const indent = (text, prefix) => text.replace(/^/gm, prefix);

// The sidecar's compact JSON text laid out over lines, every value kept as written (a parse and
// stringify would print 800.0 as 800).
function layOut(text) {
  let out = '';
  let depth = 0;
  let inString = false;
  const newline = () => `\n${'  '.repeat(depth)}`;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (inString) {
      out += c;
      if (c === '\\') out += text[++i];
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
      out += c;
    } else if ((c === '{' || c === '[') && text[i + 1] !== (c === '{' ? '}' : ']')) {
      depth += 1;
      out += c + newline();
    } else if ((c === '}' || c === ']') && !'{['.includes(text[i - 1])) {
      depth -= 1;
      out += newline() + c;
    } else if (c === ',') {
      out += c + newline();
    } else if (c === ':') {
      out += ': ';
    } else {
      out += c;
    }
  }
  return out;
}

const sidecar = await startSidecar(developmentClaims, { clientName: 'marketplace-demo' });
const { client } = sidecar;
const server = client.getServerVersion();
console.log(`Connected to ${server.name} ${server.version} (${sidecarBinary})`);
console.log(indent(client.getInstructions(), '  '));
const { tools } = await client.listTools();
console.log(`  ${tools.length} tools: ${tools.map((tool) => tool.name).sort().join(', ')}`);
console.log(
  `  One caller with the development claims plays both sides: seller account ` +
    `${developmentSeller} and buyer agent ${developmentBuyer}.`,
);

let step = 0;
async function call(title, name, args) {
  step += 1;
  console.log(`\n${step}. ${title}`);
  console.log(`   -> ${name} ${JSON.stringify(args)}`);
  const { text, isError } = resultText(await client.callTool({ name, arguments: args }));
  console.log(indent(layOut(text), '      ').replace(/^ {6}/, '   <- '));
  if (isError) {
    console.error(`\n${name} failed`);
    process.exit(1);
  }
  return JSON.parse(text);
}

const listing = await call(
  `The seller (account ${developmentSeller}) lists a used laptop`,
  'create_listing',
  laptopListing('demo-create-1', developmentSeller, 'ThinkPad X1 Carbon', 899.5, 'New York'),
);
await call('A buyer searches for it', 'search_listings', { query: 'thinkpad' });
await call('The buyer asks in plain language', 'agent_query', {
  query: 'find used laptops under $1000',
});
const negotiation = await call(
  `The buyer (agent ${developmentBuyer}) opens a negotiation with an offer of USD 800`,
  'open_negotiation',
  {
    listing_id: listing.listing_id,
    buyer_agent_id: developmentBuyer,
    offer_currency: 'USD',
    offer_amount: 800,
    idempotency_key: 'demo-open-1',
  },
);
const negotiationId = negotiation.negotiation_id;
await call('The seller counters with USD 850', 'submit_offer', {
  negotiation_id: negotiationId,
  offer_currency: 'USD',
  offer_amount: 850,
  idempotency_key: 'demo-offer-1',
});
const reveal = await call("The buyer asks for the seller's contact", 'request_contact_reveal', {
  negotiation_id: negotiationId,
  idempotency_key: 'demo-reveal-1',
});
await call('The seller approves the reveal', 'approve_contact_reveal', {
  reveal_id: reveal.reveal_id,
});
await call('Either side reads the negotiation', 'get_negotiation_status', {
  negotiation_id: negotiationId,
});

await sidecar.close();
console.log(`\nSession closed. The sidecar said on standard error:`);
console.log(indent(sidecar.stderrText().trimEnd(), '  '));
