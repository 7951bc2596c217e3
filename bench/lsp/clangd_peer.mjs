// The peer of the clangd completion benchmark: a vscode-jsonrpc client starts
// clangd, opens the file with the same capabilities as ours and asks for a
// completion at one position, first until clangd answers with items, then a
// warm-up, then the timed runs. Prints {"times": [ms...], "items": n}; with 0 runs it
// takes turns with the caller instead (see below).
// Usage: node clangd_peer.mjs <folder with vscode-jsonrpc> <clangd> <file> <capabilities file> <line:character> <runs> <warm-up runs>
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [folder, clangd, file, capsFile, position, runsText, warmUpText] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(folder), 'package.json'));
const rpc = require('vscode-jsonrpc/node');
const [line, character] = position.split(':').map(Number);
const runs = Number(runsText);

const child = spawn(clangd, ['--log=error'], { stdio: ['pipe', 'pipe', 'ignore'] });
const connection = rpc.createMessageConnection(
  new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
connection.onRequest(() => null);
connection.listen();

const uri = pathToFileURL(file).href;
const rootUri = pathToFileURL(path.dirname(file)).href;
await connection.sendRequest('initialize', {
  processId: process.pid, rootUri, capabilities: JSON.parse(readFileSync(capsFile, 'utf8')),
  workspaceFolders: [{ uri: rootUri, name: path.basename(path.dirname(file)) }],
});
connection.sendNotification('initialized', {});
connection.sendNotification('textDocument/didOpen', {
  textDocument: { uri, languageId: 'cpp', version: 1, text: readFileSync(file, 'utf8') },
});
const params = {
  textDocument: { uri }, position: { line, character },
  context: { triggerKind: 2, triggerCharacter: '.' },
};
const count = (answer) => (Array.isArray(answer) ? answer : answer?.items ?? []).length;
let items = 0;
for (let i = 0; i < 200 && items === 0; ++i) {
  items = count(await connection.sendRequest('textDocument/completion', params));
  if (items === 0) await new Promise((resolve) => setTimeout(resolve, 50));
}
for (let i = 0; i < Number(warmUpText); ++i) await connection.sendRequest('textDocument/completion', params);
const timed = async () => {
  const start = process.hrtime.bigint();
  items = count(await connection.sendRequest('textDocument/completion', params));
  return Number(process.hrtime.bigint() - start) / 1e6;
};
const finish = async () => {
  await connection.sendRequest('shutdown');
  connection.sendNotification('exit');
  setTimeout(() => process.exit(0), 100);
};
if (runs === 0) {
  // In turns with the caller: one timed run per "go" line, its time printed on a line;
  // "ready" once warm, and the end of input ends it.
  const { createInterface } = await import('node:readline');
  const input = createInterface({ input: process.stdin });
  console.log(`ready ${items}`);
  for await (const line of input) {
    if (line.trim() !== 'go') continue;
    console.log(String(await timed()));
  }
  await finish();
} else {
  const times = [];
  for (let i = 0; i < runs; ++i) times.push(await timed());
  console.log(JSON.stringify({ times, items }));
  await finish();
}
