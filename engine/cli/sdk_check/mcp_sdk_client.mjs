// Drives `quorvane-cli mcp` with the official MCP TypeScript SDK's client, as
// an assistant's host would: the server must speak what a real client reads.
//
//   node mcp_sdk_client.mjs <quorvane-cli> <golden tools.json> <example scalp.obj>
//
// The server's root is a fresh folder under the temporary folder, removed at
// the end: never the build tree, which two runs may test at once.
//
// QUORVANE_MCP_SDK names the folder of a scratch `npm install
// @modelcontextprotocol/sdk` (scripts/mcp-sdk-check makes one); without it
// the check is skipped (exit code 77).

import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const SKIP = 77;
const [cli, goldenPath, scalpPath] = process.argv.slice(2);
const sdkFolder = process.env.QUORVANE_MCP_SDK;
if (!sdkFolder) {
  console.log('QUORVANE_MCP_SDK is not set: skipped (scripts/mcp-sdk-check installs the SDK)');
  process.exit(SKIP);
}
const sdk = join(sdkFolder, 'node_modules', '@modelcontextprotocol', 'sdk');
if (!existsSync(join(sdk, 'package.json'))) {
  console.error(`no @modelcontextprotocol/sdk under ${sdkFolder}`);
  process.exit(1);
}
const load = (file) => import(pathToFileURL(join(sdk, 'dist', 'esm', 'client', file)).href);
const { Client } = await load('index.js');
const { StdioClientTransport } = await load('stdio.js');
const version = JSON.parse(readFileSync(join(sdk, 'package.json'), 'utf8')).version;

const scratch = mkdtempSync(join(tmpdir(), 'quorvane-mcp-sdk-client-'));
copyFileSync(scalpPath, join(scratch, 'scalp.obj'));

let failures = 0;
const check = (ok, what) => {
  if (!ok) {
    failures += 1;
    console.error(`FAILED: ${what}`);
  }
};
const sorted = (value) => {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted(value[key])]));
  return value;
};
const same = (a, b) => JSON.stringify(sorted(a)) === JSON.stringify(sorted(b));

// The transport's default environment keeps only a few variables; the
// server's own settings (QUORVANE_*) are handed on explicitly.
const env = {};
for (const [key, value] of Object.entries(process.env))
  if (key.startsWith('QUORVANE_') || ['PATH', 'HOME', 'LANG', 'TMPDIR'].includes(key)) env[key] = value;
const transport = new StdioClientTransport({ command: cli, args: ['mcp', '--root', scratch], env, stderr: 'ignore' });
const client = new Client({ name: 'quorvane-sdk-check', version: '1.0.0' });
await client.connect(transport);

const listed = await client.listTools();
const golden = JSON.parse(readFileSync(goldenPath, 'utf8'));
check(listed.tools.length === 26, `26 tools, not ${listed.tools.length}`);
for (let i = 0; i < golden.length; i += 1)
  check(same(listed.tools[i], golden[i]), `tool ${golden[i].name} as listed: ${JSON.stringify(listed.tools[i])}`);

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content.find((item) => item.type === 'text');
  return { isError: result.isError === true, value: text ? JSON.parse(text.text) : null, content: result.content };
};
const succeeds = async (name, args) => {
  const result = await call(name, args);
  check(!result.isError, `${name} succeeds: ${JSON.stringify(result.value)}`);
  return result;
};
const fails = async (name, args, what) => {
  try {
    const result = await call(name, args);
    check(result.isError && result.value && typeof result.value.error === 'string', `${what}: an error result`);
  } catch (error) {
    check(false, `${what}: rejected (${error.message})`);
  }
};

await succeeds('new_groom', { name: 'g', mesh: 'scalp.obj' });
await succeeds('set_params', { node: 'scatter', params: { density: 5 } });
await succeeds('add_node', { type: 'Curl', after: 'noise' });
const preview = await succeeds('render_preview', { size: 128, save_to: 'preview.png' });
const image = preview.content.find((item) => item.type === 'image');
check(image && image.mimeType === 'image/png' && Buffer.from(image.data, 'base64').subarray(1, 4).toString() === 'PNG',
  'render_preview gives a PNG image item');
const evaluated = await succeeds('evaluate', {});
check(evaluated.value && evaluated.value.strands > 0, 'evaluate reports strands');
await succeeds('save_groom', { path: 'g.groom' });

await fails('list_grooms', { alpha: 1 }, 'an unknown argument');
await fails('undo', { steps: 'two' }, 'a mistyped argument');
await fails('new_groom', { name: 'x' }, 'a missing argument');
await fails('open_groom', { path: '../outside.groom' }, 'a path outside the root');
await fails('remove_node', { node: 'output' }, 'a handler failure');
check((await client.listTools()).tools.length === 26, 'the server still answers');

await client.close();

// A host closing the client during a long export: the SDK ends the server's
// input and, the export still running, sends SIGTERM. Nothing the export had
// in flight (its temporary, its spools) may stay in the root.
const closing = new Client({ name: 'quorvane-sdk-check', version: '1.0.0' });
await closing.connect(new StdioClientTransport({ command: cli, args: ['mcp', '--root', scratch], env, stderr: 'ignore' }));
await closing.callTool({ name: 'new_groom', arguments: { name: 'g', mesh: 'scalp.obj' } });
closing
  .callTool({ name: 'export', arguments: { path: 'closed.usda', frames: '1-1000' } })
  .catch(() => null);
// The export's temporary, its writer's note and its side files (".qv<mark>-<n>.side").
const isSideFile = (name) => name.startsWith('.qv') && name.endsWith('.side');
const inFlight = () =>
  readdirSync(scratch).filter(
    (name) => name.startsWith('closed.usda.') || name.startsWith('.quorvane-writes-') || isSideFile(name));
const waitedFrom = Date.now();
while (!inFlight().some(isSideFile) && Date.now() - waitedFrom < 60000)
  await new Promise((resolve) => setTimeout(resolve, 5));
check(inFlight().length > 0, 'the export is under way when the client closes');
await closing.close();
check(inFlight().length === 0, `nothing left of the export the close ended: ${inFlight().join(', ')}`);
check(!existsSync(join(scratch, 'closed.usda')), 'the ended export published nothing');
rmSync(scratch, { recursive: true, force: true });
console.log(`@modelcontextprotocol/sdk ${version}, node ${process.version}: ${failures} failure(s)`);
process.exit(failures === 0 ? 0 : 1);
