// node's RegExp on the same searches as the find benchmark: the count the find bar keeps (the
// non-empty matches, stopping past the cap) and Replace all. Prints, as one JSON object, the
// median time in milliseconds of each case over the given number of runs. The replacements hold
// no "$", so the native replace takes them literally, as the bar does.
// Usage: node node_peer.mjs <text file> <runs>
import { readFileSync } from 'node:fs';

const [textFile, runs] = process.argv.slice(2);
const text = readFileSync(textFile, 'utf8');
const cases = JSON.parse(readFileSync(textFile + '.cases.json', 'utf8'));
const escape = (s) => s.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');

function count(re, cap) {
  re.lastIndex = 0;
  let n = 0;
  let m;
  while ((m = re.exec(text)) !== null) {
    if (m[0].length === 0) {
      re.lastIndex++;
      continue;
    }
    if (++n > cap) break;
  }
  return n;
}

const out = {};
for (const c of cases) {
  const re = new RegExp(c.regex ? c.query : escape(c.query), c.matchCase ? 'gm' : 'gmi');
  const once = () => (c.replace === undefined ? count(re, c.cap ?? Infinity) : text.replace(re, c.replace).length);
  for (let i = 0; i < 2; ++i) once();
  const times = [];
  for (let i = 0; i < Number(runs); ++i) {
    const start = process.hrtime.bigint();
    once();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  out[c.name] = times[Math.floor(times.length / 2)];
}
console.log(JSON.stringify(out));
