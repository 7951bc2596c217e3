// The compiled-validator peer of the schema benchmark: ajv (draft-07) checks
// the same document against the same schema. Prints the time of each check in
// milliseconds, one JSON list, after a few checks to warm the JIT.
// Usage: node ajv_peer.mjs <ajv folder> <schema file> <document file> <checks>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [ajvFolder, schemaFile, documentFile, checks] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(ajvFolder), 'package.json'));
const Ajv = require('ajv');
const ajv = new Ajv({ strict: false });
const validate = ajv.compile(JSON.parse(readFileSync(schemaFile, 'utf8')));
const document = JSON.parse(readFileSync(documentFile, 'utf8'));
for (let i = 0; i < 3; ++i) validate(document);
const times = [];
for (let i = 0; i < Number(checks); ++i) {
  const start = process.hrtime.bigint();
  const valid = validate(document);
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
  if (!valid) {
    console.error(JSON.stringify(validate.errors.slice(0, 3)));
    process.exit(1);
  }
}
console.log(JSON.stringify(times));
