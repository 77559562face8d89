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

// A transport that opens as clients of the 2026-07-28 revision do: it sends `server/discover`
// first and, when that is refused, leaves the connection to the client's initialize handshake.
// The refusal is kept in `discoverAnswer`.
class DiscoverFirstTransport {
  constructor(inner) {
    this.inner = inner;
    this.discoverAnswer = undefined;
  }

  async start() {
    const answered = new Promise((resolve, reject) => {
      this.inner.onmessage = resolve;
      this.inner.onerror = reject;
      this.inner.onclose = () => reject(new Error('closed before answering server/discover'));
    });
    await this.inner.start();
    await this.inner.send({
      jsonrpc: '2.0',
      id: 'discover',
      method: 'server/discover',
      params: { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28' } },
    });
    this.discoverAnswer = await answered;
    this.inner.onmessage = (message, extra) => this.onmessage?.(message, extra);
    this.inner.onerror = (error) => this.onerror?.(error);
    this.inner.onclose = () => this.onclose?.();
  }

  send(message, options) {
    return this.inner.send(message, options);
  }

  close() {
    return this.inner.close();
  }
}

// Starts the sidecar with `env` (and nothing else of this process's environment but the
// transport's few safe defaults) and completes the handshake. With `discoverFirst` the client
// probes with `server/discover` before it falls back to initialize; the answer is returned as
// `discoverAnswer`.
export async function startSidecar(
  env,
  { clientName = 'marketplace-interop', discoverFirst = false } = {},
) {
  const stdio = new StdioClientTransport({ command: sidecarBinary, env, stderr: 'pipe' });
  const transport = discoverFirst ? new DiscoverFirstTransport(stdio) : stdio;
  let stderr = '';
  stdio.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: clientName, version: '1.0.0' });
  await client.connect(transport);
  // The transport keeps its child to itself; the pinned SDK holds it in `_process`.
  const child = stdio._process;
  if (!child) throw new Error('the SDK transport no longer exposes its child process');
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  return {
    client,
    discoverAnswer: transport.discoverAnswer,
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
