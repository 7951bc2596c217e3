// The peer of the reader's benchmark: JSON.parse on Node reads the same file,
// from its bytes as the editor does. Prints the time of each read in
// milliseconds, one JSON list, after a few reads to warm the JIT.
// Usage: node json_parse_peer.mjs <file> <reads>
import { readFileSync } from 'node:fs';

const [file, reads] = process.argv.slice(2);
const bytes = readFileSync(file);
for (let i = 0; i < 2; ++i) JSON.parse(bytes.toString('utf8'));
const times = [];
for (let i = 0; i < Number(reads); ++i) {
  const start = process.hrtime.bigint();
  const value = JSON.parse(bytes.toString('utf8'));
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
  if (typeof value !== 'object') process.exit(1);
}
console.log(JSON.stringify(times));
