// The peer of the language-server wire benchmark: vscode-jsonrpc on Node
// writes the same message and reads the same frame in the same chunk sizes.
// Prints the time of each run in milliseconds, one JSON list, after a warm-up.
// Usage: node jsonrpc_peer.mjs <folder with vscode-jsonrpc> <write|read> <frame file> <chunk bytes> <runs>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { PassThrough, Writable } from 'node:stream';

const [folder, mode, frameFile, chunkText, runsText] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(folder), 'package.json'));
const rpc = require('vscode-jsonrpc/node');
const frame = readFileSync(frameFile);
const chunk = Number(chunkText);
const runs = Number(runsText);

// The message of the frame, for the writer.
const message = JSON.parse(frame.subarray(frame.indexOf('\r\n\r\n') + 4).toString('utf8'));

async function writeOnce() {
  const sink = new Writable({ write(_data, _encoding, done) { done(); } });
  const writer = new rpc.StreamMessageWriter(sink, 'utf-8');
  const start = process.hrtime.bigint();
  await writer.write(message);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  writer.dispose();
  return ms;
}

async function readOnce() {
  const input = new PassThrough({ highWaterMark: 1 << 30 });
  const reader = new rpc.StreamMessageReader(input, 'utf-8');
  const got = new Promise((resolve) => reader.listen((m) => resolve(m)));
  const start = process.hrtime.bigint();
  for (let at = 0; at < frame.length; at += chunk) input.write(frame.subarray(at, Math.min(at + chunk, frame.length)));
  const m = await got;
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (m.params.contentChanges[0].text.length < 1000) throw new Error('short message');
  reader.dispose();
  return ms;
}

const once = mode === 'write' ? writeOnce : readOnce;
for (let i = 0; i < 2; ++i) await once();
const times = [];
for (let i = 0; i < runs; ++i) times.push(await once());
console.log(JSON.stringify(times));
