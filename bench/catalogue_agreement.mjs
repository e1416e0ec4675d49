// The catalogue's stale, failed, pending and findings facts against
// `status --all --json` and `check --json`, for every chip.
//   node bench/catalogue_agreement.mjs PAGE STATUS_JSON CHECK_JSON
import { readFileSync } from 'node:fs';
import { catalogueFacts, disagreements } from '../tests/browser/agreement.mjs';

const [page, status, check] = process.argv.slice(2);
const facts = catalogueFacts(page);
const out = disagreements(facts, readFileSync(status, 'utf8'), readFileSync(check, 'utf8'));
console.log(`agreement over ${facts.size} chips: ${out.length} disagreement(s)`);
for (const line of out.slice(0, 20)) console.log('  ' + line);
process.exit(out.length ? 1 : 0);
