// The catalogue's facts against the commands' own: for every chip, the
// filter groups of the page's index (read from its shards as the page reads
// them) against `status --all --json` and `check --json`.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import vm from 'node:vm';

const bits = { complete: 1, pending: 2, failed: 4, stale: 8, findings: 16 };

// name -> state bits, from the index shards the page at `pagePath` names.
export function catalogueFacts(pagePath) {
  const head = readFileSync(pagePath, 'utf8').slice(0, 4096);
  const dir = /<meta name="vellix-data" content="([^"]*)"/.exec(head)[1];
  const shardDir = join(dirname(pagePath), decodeURIComponent(dir));
  const facts = new Map();
  const files = readdirSync(shardDir).filter((f) => /^k\d+\.js$/.test(f))
    .sort((a, b) => Number(a.slice(1, -3)) - Number(b.slice(1, -3)));
  for (const f of files) {
    const sandbox = {
      vellixShard(kind, n, s) {
        s.n.split('\0').forEach((name, i) => facts.set(name, s.s.charCodeAt(i) - 64));
      },
    };
    vm.runInNewContext(readFileSync(join(shardDir, f), 'utf8'), sandbox);
  }
  return facts;
}

// Every disagreement, as lines; empty when the page tells what the commands tell.
export function disagreements(facts, statusJson, checkJson) {
  const out = [];
  const status = JSON.parse(statusJson);
  const seen = new Set();
  for (const chip of status.chips) {
    seen.add(chip.mpn);
    const got = facts.get(chip.mpn);
    if (got === undefined) { out.push(`${chip.mpn}: not in the catalogue`); continue; }
    const states = Object.values(chip.freshness).map((k) => k.state);
    const want = {
      pending: chip.pending,
      stale: states.includes('stale'),
      failed: states.includes('failed'),
      complete: !chip.pending && states.every((s) => s === 'fresh'),
    };
    for (const [group, on] of Object.entries(want)) {
      if (Boolean(got & bits[group]) !== on) out.push(`${chip.mpn}: ${group} is ${!on} on the page, ${on} in status`);
    }
  }
  for (const name of facts.keys()) if (!seen.has(name)) out.push(`${name}: on the page, not in status`);
  // A chip without a footprint has nothing to check: check says so as an error.
  const check = JSON.parse(checkJson);
  for (const chip of check.chips) {
    const got = facts.get(chip.mpn);
    if (got === undefined) continue;
    const nothing = typeof chip.error === 'string' && chip.error.startsWith('no .kicad_mod');
    const want = !nothing && (chip.error !== undefined || chip.findings.length > 0);
    if (Boolean(got & bits.findings) !== want) out.push(`${chip.mpn}: findings is ${!want} on the page, ${want} in check`);
  }
  return out;
}
