// Starting the built sidecar under the MCP TypeScript SDK's client, and reading its tool results.

import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const repositoryRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// The binary under test: MARKETPLACE_MCP_BINARY, or the default build directory's.
export const sidecarBinary =
  process.env.MARKETPLACE_MCP_BINARY ?? path.join(repositoryRoot, 'build', 'marketplace-mcp');

// The built-in development claims: seller account seller-1 and buyer agent buyer-1 in one caller.
export const developmentClaims = { MARKETPLACE_MCP_ALLOW_DEV_CLAIMS: '1' };
export const developmentSeller = 'seller-1';
export const developmentBuyer = 'buyer-1';

// Starts the sidecar with `env` (and nothing else of this process's environment but the
// transport's few safe defaults) and completes the handshake.
export async function startSidecar(env, { clientName = 'marketplace-interop' } = {}) {
  const transport = new StdioClientTransport({ command: sidecarBinary, env, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: clientName, version: '1.0.0' });
  await client.connect(transport);
  // The transport keeps its child to itself; the pinned SDK holds it in `_process`.
  const child = transport._process;
  if (!child) throw new Error('the SDK transport no longer exposes its child process');
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  return {
    client,
    stderrText: () => stderr,
    // Ends the input and gives how the process ended. The transport signals a process that is
    // still running two seconds after its input ended, which shows as a signal here.
    close: async () => {
      await client.close();
      return exited;
    },
  };
}

// The one text item of a tool result, and whether it reports an error.
export function resultText(result) {
  if (result.content?.length !== 1 || result.content[0].type !== 'text') {
    throw new Error(`not a single text item: ${JSON.stringify(result)}`);
  }
  return { text: result.content[0].text, isError: result.isError === true };
}

// Calls a tool that must succeed and returns its answer as JSON.
export async function callOk(client, name, args) {
  const { text, isError } = resultText(await client.callTool({ name, arguments: args }));
  if (isError) throw new Error(`${name} failed: ${text}`);
  return JSON.parse(text);
}

// The create_listing arguments of a used laptop of `owner` in `city`, priced in USD.
export function laptopListing(key, owner, title, amount, city) {
  return {
    idempotency_key: key,
    listing: {
      schema_version: '1.0',
      owner_id: owner,
      listing_type: 'product',
      category: 'laptop',
      title,
      condition: 'used',
      price: { currency: 'USD', amount },
      location: { country_code: 'US', country_name: 'United States', city },
      description: 'Lightly used',
    },
  };
}
