// Drives Debian's chromium over a catalogue page written from the rendered
// sample library and a few hundred chips cloned from it (see run.sh): images,
// search, filters by keyboard, the review facts (freshness, check verdicts,
// failure causes, zoom, 3D captions), the detail view by anchor, cards made
// as the reader scrolls, a phone-sized screen, and no console errors.
// Prints the time to the first usable screen; asserts nothing about time.
// With --first-screen-only (the benchmark) it also times a search for
// --find, scrolls through the library, and reports memory: the whole
// browser's, and the page's own as its renderer against a trivial page's
// renderer in the same browser.

import assert from 'node:assert/strict';
import { createReadStream, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { launchChromium } from './launch.mjs';
import { catalogueFacts, disagreements } from './agreement.mjs';

const { values: opt } = parseArgs({
  options: {
    chromium: { type: 'string' },
    page: { type: 'string' },
    other: { type: 'string' },
    odd: { type: 'string' },
    shots: { type: 'string' },
    status: { type: 'string' },
    check: { type: 'string' },
    find: { type: 'string' },
    wide: { type: 'string' },
    broken: { type: 'string' },
    'first-screen-only': { type: 'boolean', default: false },
  },
});

const { context, profile } = await launchChromium(opt.chromium);

const problems = [];
let origin = null;  // the static server's, once it runs
// `missing` matches the addresses of files removed on purpose.
function watch(page, missing = null) {
  const expected = (u) => missing !== null && missing.test(u || '');
  page.on('console', (m) => {
    if (m.type() === 'error' && !expected(m.location().url)) problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => { if (!expected(r.url())) problems.push(`request failed: ${r.url()}`); });
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`answered ${r.status()}: ${r.url()}`); });
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith('file://') && !(origin && u.startsWith(origin + '/'))) {
      problems.push(`network request: ${u}`);
    }
  });
}

// Every image that is laid out inside the window has loaded; answers the
// page's clock (milliseconds since navigation) at that moment.
async function visibleImagesLoaded(page, scope) {
  const at = await page.waitForFunction((sel) => {
    const imgs = [...document.querySelectorAll(sel + ' img')].filter((i) => {
      const r = i.getBoundingClientRect();
      return r.width > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
    });
    return imgs.length > 0 && imgs.every((i) => i.complete) && performance.now();
  }, scope, { timeout: 20000, polling: 'raf' });
  const images = await page.evaluate((sel) => [...document.querySelectorAll(sel + ' img')]
    .filter((i) => {
      const r = i.getBoundingClientRect();
      return r.width > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
    })
    .map((i) => ({ src: i.getAttribute('src'), w: i.naturalWidth })), scope);
  images.at = await at.jsonValue();
  return images;
}

// The cards on the page in reading order (the virtual grid mounts only those
// near the window, placed by hand).
const shownCards = (page) => page.$$eval('#cards > article', (cs) =>
  cs.filter((c) => !c.hidden && c.offsetParent !== null)
    .map((c) => ({ r: c.getBoundingClientRect(), n: c.querySelector('h2').textContent }))
    .sort((a, b) => a.r.top - b.r.top || a.r.left - b.r.left).map((c) => c.n));

// The cards shown on `p` begin with `names` (are exactly those when `count`
// is their number) and the count says `count`.
const expectShownOn = (p, names, count = names.length) => p.waitForFunction(([want, n]) => {
  const got = [...document.querySelectorAll('#cards > article')]
    .filter((c) => c.offsetParent !== null)
    .map((c) => ({ r: c.getBoundingClientRect(), n: c.querySelector('h2').textContent }))
    .sort((a, b) => a.r.top - b.r.top || a.r.left - b.r.left).map((c) => c.n);
  return JSON.stringify(got.slice(0, want.length)) === JSON.stringify(want) &&
    (want.length === n ? got.length === n : true) &&
    document.getElementById('shown').textContent.startsWith(n + ' of');
}, [names, count], { timeout: 10000 });

// Proportional set size of every process of this browser profile, in MiB.
function browserMemory(profileDir) {
  let kib = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(profileDir)) continue;
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch { /* gone meanwhile */ }
  }
  return kib / 1024;
}

// The renderer process that draws `p`'s main frame: the browser names it in
// the first event of a trace, and no other interface of Chromium's says
// which tab lives in which process.
async function rendererOf(p) {
  const browser = context.browser();
  await browser.startTracing(p, { categories: ['disabled-by-default-devtools.timeline'] });
  const trace = JSON.parse((await browser.stopTracing()).toString());
  for (const e of trace.traceEvents || trace) {
    if (e.name !== 'TracingStartedInBrowser') continue;
    const f = e.args.data.frames.find((x) => x.isOutermostMainFrame);
    if (f) return f.processId;
  }
  throw new Error('the trace named no renderer for the page');
}

// One process's proportional set size and its private pages, in MiB.
function processMemory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? NaN);
  return { pss: kib('Pss') / 1024, own: (kib('Private_Clean') + kib('Private_Dirty')) / 1024 };
}

// The page's renderer against a trivial page's, both measured with the two
// tabs open side by side (so they split the shared pages alike) and after a
// full collection (so the heap is what the page holds, not what it dropped).
async function rendererFigures(p) {
  const blank = await context.newPage();
  await blank.goto(pathToFileURL(trivial).href);
  const figures = [];
  for (const q of [p, blank]) {
    const cdp = await context.newCDPSession(q);
    await cdp.send('HeapProfiler.collectGarbage');
    const heapUse = await cdp.send('Runtime.getHeapUsage');
    const dom = await cdp.send('Memory.getDOMCounters');
    await cdp.detach();
    figures.push({ pid: await rendererOf(q), heap: heapUse.usedSize / 1048576, nodes: dom.nodes });
  }
  for (const f of figures) Object.assign(f, processMemory(f.pid));
  await blank.close();
  const [pg, bl] = figures;
  if (pg.pid === bl.pid) return `page and trivial page share renderer ${pg.pid}: ${pg.pss.toFixed(0)} MiB PSS`;
  return `renderer(page) ${pg.pss.toFixed(0)} MiB PSS (${pg.own.toFixed(0)} MiB private), JS heap ${pg.heap.toFixed(1)} MiB, ` +
    `${pg.nodes} DOM nodes; renderer(trivial page) ${bl.pss.toFixed(0)} MiB PSS (${bl.own.toFixed(0)} MiB private), ` +
    `JS heap ${bl.heap.toFixed(1)} MiB; page cost ${(pg.pss - bl.pss).toFixed(0)} MiB PSS, ` +
    `${(pg.own - bl.own).toFixed(0)} MiB private, ${(pg.heap - bl.heap).toFixed(1)} MiB JS heap (after a full collection)`;
}
const trivial = join(profile, 'trivial.html');
writeFileSync(trivial, '<!DOCTYPE html><html lang="en"><title>trivial</title><p>A trivial page.</p></html>\n');

const url = pathToFileURL(opt.page).href;
const page = await context.newPage();
watch(page);

// First usable screen: the page's script has run (search and filters work)
// and the first screen of thumbnails has loaded. The page also times it
// itself, frame by frame from the start, so the figure does not wait for
// this driver's round trips while the page is busy with what comes next.
await page.addInitScript(() => {
  const inView = (i) => {
    const r = i.getBoundingClientRect();
    return r.width > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
  };
  const frame = () => {
    const imgs = [...document.querySelectorAll('#cards img')].filter(inView);
    if (document.documentElement.hasAttribute('data-ready') && imgs.length && imgs.every((i) => i.complete)) {
      window.vellixFirstScreen = performance.now();
    } else {
      requestAnimationFrame(frame);
    }
  };
  requestAnimationFrame(frame);
});
await page.goto(url, { waitUntil: 'commit' });
await page.waitForSelector('html[data-ready]');
const images = await visibleImagesLoaded(page, '#cards');
const firstScreen = Math.round(images.at);
const marks = await page.evaluate(() => ({
  ready: performance.getEntriesByName('vellix-ready')[0]?.startTime,
  paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
  frame: window.vellixFirstScreen,
}));
console.log(`first usable screen (visible thumbnails loaded): ${firstScreen} ms after navigation (script ready ${Math.round(marks.ready)} ms, ` +
            `first paint ${Math.round(marks.paint)} ms after navigation; by the page's own frames ${Math.round(marks.frame)} ms)`);
const heap = () => page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN).toFixed(1));
console.log(`browser memory after the first screen: ${browserMemory(profile).toFixed(0)} MiB (proportional set size of every ` +
            `Chromium process), page JS heap ${await heap()} MiB`);
if (opt['first-screen-only']) {
  console.log(`after the first screen: ${await rendererFigures(page)}`);
  if (opt.find) {
    // The page's own clock, from the input event to the frame that shows the
    // card: the driver's round trips and polling stay out of this figure.
    await page.evaluate((n) => {
      const t = window.vellixSearchTiming = {};
      document.getElementById('q').addEventListener('input', (e) => { t.input = e.timeStamp; }, { once: true });
      const cards = document.getElementById('cards');
      const seen = new MutationObserver(() => {
        const c = document.getElementById(n);
        if (!c || c.parentNode !== cards || c.offsetParent === null) return;
        seen.disconnect();
        t.card = performance.now();
        requestAnimationFrame(() => setTimeout(() => { t.frame = performance.now(); }, 0));
      });
      seen.observe(cards, { childList: true });
    }, opt.find);
    const t0 = Date.now();
    await page.fill('#q', opt.find);
    await page.waitForFunction((n) => [...document.querySelectorAll('#cards > article')]
      .some((c) => c.id === n && c.offsetParent !== null), opt.find, { timeout: 120000, polling: 'raf' });
    console.log(`search for ${opt.find} shown after ${Date.now() - t0} ms`);
    const t = await page.waitForFunction(() => window.vellixSearchTiming.frame && window.vellixSearchTiming);
    const { input, card, frame } = await t.jsonValue();
    console.log(`search for ${opt.find} in the page: card placed ${Math.round(card - input)} ms after the input event, ` +
                `its frame drawn by ${Math.round(frame - input)} ms`);
    await page.waitForFunction(() => !document.getElementById('shown').textContent.includes('+'));
    console.log(`search complete after ${Date.now() - t0} ms: ${await page.textContent('#shown')}`);
    console.log(`browser memory after the search: ${browserMemory(profile).toFixed(0)} MiB, page JS heap ${await heap()} MiB`);
    console.log(`after the search: ${await rendererFigures(page)}`);
  }
  // A reader skimming the whole library: what the page keeps of what it saw.
  await page.fill('#q', '');
  await page.waitForFunction(() => !document.getElementById('shown').textContent.includes('+'));
  const stops = 40;
  for (let s = 1; s <= stops; s++) {
    await page.evaluate((f) => window.scrollTo(0, f * document.documentElement.scrollHeight), s / (stops + 1));
    await page.waitForFunction(() => [...document.querySelectorAll('#cards > article')]
      .some((c) => { const r = c.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }), null, { timeout: 20000 });
  }
  console.log(`after ${stops} screens spread over the library: ${await rendererFigures(page)}`);
  // Chromium keeps the decoded thumbnails (an SVG is a whole document) for a
  // while after their cards are gone, then drops them on a timer of its own.
  await page.waitForTimeout(30000);
  console.log(`and 30 s later: ${await rendererFigures(page)}`);
  assert.deepEqual(problems, []);
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  process.exit(0);
}

const samples = ['ATtiny85-20SU', 'LM358', 'NE555', opt.odd, 'TPS62130'];
const clones = Array.from({ length: 300 }, (_, i) => `ZG-${String(i).padStart(6, '0')}`);
const total = samples.length + clones.length;

try {
  for (const img of images) assert.ok(img.w > 0, `image did not load: ${img.src}`);
  assert.ok(images.length >= 12, `expected the thumbnails of the first cards, saw ${images.length}`);
  await page.screenshot({ path: join(opt.shots, 'catalogue.png') });

  const all = await shownCards(page);
  assert.deepEqual(all.slice(0, 7), [...samples, 'ZG-000000', 'ZG-000001']);
  // Only the cards near the window exist.
  assert.ok(all.length < 60, `${all.length} cards mounted`);
  assert.equal(await page.textContent('#shown'), `${total} of ${total} chips shown`);

  // The page's facts agree with status and check, chip by chip.
  assert.deepEqual(disagreements(catalogueFacts(opt.page), readFileSync(opt.status, 'utf8'),
                                 readFileSync(opt.check, 'utf8')), []);

  // The library's text is shown as text: no markup, script or link of its own.
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  const oddCard = page.locator('#cards > article').nth(3);
  assert.match(await oddCard.locator('.desc').textContent(), /^<img src=x onerror=window.pwned=1> "quoted" &amp;$/);
  assert.equal(await oddCard.locator('.desc img').count(), 0);
  assert.equal(await oddCard.locator('.links a').count(), 0, 'a javascript: datasheet must not be a link');

  // Search: typed by keyboard after "/" moves the focus to the box. Matches
  // show as cards in order; the count covers them all.
  await page.locator('body').press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
  const expectShown = (names, count = names.length) => expectShownOn(page, names, count);
  await page.keyboard.type('555');
  await expectShown(['NE555', opt.odd, 'ZG-000000'], 302);
  await page.fill('#q', 'ne555');
  await expectShown(['NE555']);
  await page.fill('#q', 'dual opamp');
  await expectShown(['LM358']);
  await page.fill('#q', 'zg-000299');
  await expectShown(['ZG-000299']);
  await page.fill('#q', 'no such part');
  await expectShown([]);
  await page.fill('#q', '');
  await expectShown(all.slice(0, 7), total);

  // Filters: reached with Tab, moved with the arrow keys.
  await page.focus('#q');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'all');
  const facts = catalogueFacts(opt.page);
  const inGroup = (bit) => [...facts].filter(([, b]) => b & bit).map(([n]) => n);
  const expectFilter = async (value, bit) => {
    assert.equal(await page.evaluate(() => document.activeElement.value), value);
    const names = inGroup(bit);
    await expectShown(names.slice(0, 4), names.length);
    return names;
  };
  await page.keyboard.press('ArrowRight');
  const complete = await expectFilter('complete', 1);
  assert.ok(complete.includes('NE555') && complete.includes('ZG-000001') && !complete.includes('ZG-000000'));
  await page.keyboard.press('ArrowRight');
  const pending = await expectFilter('pending', 2);
  for (const n of ['ATtiny85-20SU', opt.odd, 'ZG-000000', 'ZG-000097']) assert.ok(pending.includes(n), n);
  await page.keyboard.press('ArrowRight');
  // KiCad's own plotter refuses the odd chip's symbol name (its quote and
  // angle brackets), so that chip's symbol fails beside TPS62130's render.
  assert.deepEqual(await expectFilter('failed', 4), [opt.odd, 'TPS62130']);
  await page.keyboard.press('ArrowRight');
  const stale = await expectFilter('stale', 8);
  // A changed symbol and a chip marked again are stale, as status says.
  for (const n of ['LM358', 'ATtiny85-20SU']) assert.ok(stale.includes(n), n);
  assert.ok(!stale.includes('NE555'));
  await page.keyboard.press('ArrowRight');
  const findings = await expectFilter('findings', 16);
  assert.ok(findings.includes('TPS62130'), 'the broken footprint cannot be checked');
  await page.keyboard.press('ArrowRight');  // the group wraps round
  assert.equal(await page.evaluate(() => document.activeElement.value), 'all');
  await expectShown(all.slice(0, 7), total);

  // The review facts on the cards: the failure's cause with its retry
  // command, freshness, the check verdict, the 3D view's side in words.
  const tps = page.locator('[id="TPS62130"]');
  assert.match(await tps.locator('.b-failed').first().textContent(), /^footprint failed: kicad-cli fp export svg failed/);
  assert.match(await tps.locator('.b-failed').first().getAttribute('title'), /retry: vellix rerender TPS62130 --kind fp$/);
  assert.equal(await tps.locator('.b-failed', { hasText: 'check failed' }).count(), 1);
  assert.equal(await page.locator('[id="LM358"] .b-stale').textContent(), 'symbol stale');
  assert.equal(await page.locator('[id="LM358"] .b-missing').textContent(), 'no .step');
  assert.equal(await page.locator('[id="NE555"] .b-check').textContent(), 'check ok');
  assert.equal(await page.locator('[id="NE555"] .thumbs figure').nth(2).getAttribute('title'),
               'top: as-is (Z-up canonical)');

  // A dense symbol zooms to the whole card on focus; a plain one does not zoom.
  assert.equal(await page.locator('[id="NE555"] figure.zoom').count(), 0);
  const zoom = tps.locator('figure.zoom');
  assert.equal(await zoom.count(), 1);
  const before = await zoom.locator('img').boundingBox();
  await zoom.focus();
  const after = await zoom.locator('img').boundingBox();
  assert.ok(after.width > 2 * before.width && after.height > 2 * before.height,
            `zoomed ${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
  await page.focus('#q');

  // Cards are made as the reader scrolls: the last one exists only at the end.
  assert.equal(await page.locator('[id="ZG-000299"]').count(), 0);
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.waitForSelector('[id="ZG-000299"]');
  for (const img of await visibleImagesLoaded(page, '#cards')) assert.ok(img.w > 0, `image did not load: ${img.src}`);
  assert.equal(await page.locator('[id="ATtiny85-20SU"]').count(), 0);
  await page.evaluate(() => window.scrollTo(0, 0));

  // Detail view by anchor, from a fresh load and by following a card's link.
  await page.goto(url + '#NE555');
  await page.waitForSelector('#detail:not([hidden])');
  assert.equal(await page.locator('#detail h2').textContent(), 'NE555');
  const detailImages = await visibleImagesLoaded(page, '#detail');
  for (const img of detailImages) assert.ok(img.w > 0, `image did not load: ${img.src}`);
  await page.waitForFunction(() => [...document.querySelectorAll('#detail img')].every((i) => i.complete));
  const views = await page.$$eval('#detail .views img', (is) => is.map((i) => i.naturalWidth));
  assert.equal(views.length, 6);
  for (const w of views) assert.ok(w > 0);
  const captions = await page.$$eval('#detail .views figcaption', (cs) => cs.map((c) => [c.textContent, c.title]));
  assert.deepEqual(captions.map((c) => c[0]), ['top', 'bottom', 'back', 'front', 'right', 'left']);
  assert.equal(captions[1][1], 'Z-down (R_x(\u03c0))');
  // The check: its verdict, and the fit picture linked and shown.
  assert.equal(await page.locator('#detail .check .verdict').textContent(), 'check found nothing to fix');
  assert.equal(await page.locator('#detail .check a.fit-link').getAttribute('href'), 'NE555/NE555-fit.svg');
  assert.ok(await page.$eval('#detail .check img', (i) => i.naturalWidth) > 0, 'the fit picture did not load');
  assert.equal(await page.locator('#detail .big img').count(), 3);
  const files = await page.$$eval('#detail .files a', (as) => as.map((a) => a.textContent));
  for (const f of ['NE555.kicad_sym', 'NE555.step', 'NE555-symbol.svg', 'NE555-3d-iso.png', 'NE555-thumbs.json']) {
    assert.ok(files.includes(f), `${f} not listed: ${files}`);
  }
  assert.match(await page.locator('#detail .cmds').textContent(), /orvane-step view library\/NE555\/NE555\.step/);
  await page.screenshot({ path: join(opt.shots, 'catalogue-detail.png') });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#detail', { state: 'hidden' });

  // A failed kind in the detail view: what failed, and the command to retry.
  await page.goto(url + '#TPS62130');
  await page.waitForSelector('#detail:not([hidden])');
  assert.match(await page.locator('#detail .errs .what').textContent(), /^footprint: kicad-cli fp export svg failed/);
  assert.equal(await page.locator('#detail .errs .retry code').textContent(), 'vellix rerender TPS62130 --kind fp');
  assert.match(await page.locator('#detail .check .verdict').textContent(), /^could not check: TPS62130\.kicad_mod: /);
  // A chip far from the first screen opens from its data shard.
  await page.goto(url + '#ZG-000250');
  await page.waitForSelector('#detail:not([hidden])');
  assert.equal(await page.locator('#detail h2').textContent(), 'ZG-000250');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#detail', { state: 'hidden' });

  await page.goto(url + '#NE555');
  await page.waitForSelector('#detail:not([hidden])');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#detail', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'NE555');

  await page.locator('#cards > article').nth(3).locator('h2 a').press('Enter');
  await page.waitForSelector('#detail:not([hidden])');
  assert.equal(await page.locator('#detail h2').textContent(), opt.odd);
  assert.equal(await page.evaluate(() => decodeURIComponent(location.hash.slice(1))), opt.odd);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#detail', { state: 'hidden' });

  // A phone: one column, nothing wider than the screen.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(url);
  await page.waitForSelector('html[data-ready]');
  await visibleImagesLoaded(page, '#cards');
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth));
  const phone = await page.$$eval('#cards > article', (cs) => cs.map((c) => c.getBoundingClientRect().left));
  assert.ok(new Set(phone).size === 1, 'one column on a phone');
  await page.screenshot({ path: join(opt.shots, 'catalogue-phone.png') });

  // Without a script the first screen's cards are there, as plain HTML with
  // their images; the rest of the library is in the shards alone.
  const shell = readFileSync(opt.page, 'utf8');
  assert.equal(shell.match(/<article class="card"/g).length, 48);
  assert.ok(!shell.includes('id="ZG-000299"'));
  assert.ok(shell.includes('<img src="NE555/NE555-symbol.svg"'));
  // And in a browser with scripts off, that first screen shows its thumbnails.
  const plain = await context.newPage();
  watch(plain);
  const plainSession = await context.newCDPSession(plain);
  await plainSession.send('Emulation.setScriptExecutionDisabled', { value: true });
  await plain.goto(url);
  const plainImages = await visibleImagesLoaded(plain, '#cards');
  assert.ok(plainImages.length >= 12, `expected the thumbnails of the first cards, saw ${plainImages.length}`);
  for (const img of plainImages) assert.ok(img.w > 0, `image did not load: ${img.src}`);
  assert.equal(await plain.evaluate(() => document.documentElement.hasAttribute('data-ready')), false);
  await plain.close();

  // A page written elsewhere reaches the same images through relative paths.
  const other = await context.newPage();
  watch(other);
  await other.goto(pathToFileURL(opt.other).href);
  await other.waitForSelector('html[data-ready]');
  for (const img of await visibleImagesLoaded(other, '#cards')) {
    assert.ok(img.w > 0, `image did not load: ${img.src}`);
    assert.ok(img.src.startsWith('../../library/'), img.src);
  }
  await other.fill('#q', 'zg-000123');
  await other.waitForSelector('[id="ZG-000123"]');

  // Any static web server will do: here a plain one on the loopback address.
  const served = dirname(dirname(opt.page));
  const types = { '.html': 'text/html', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json',
                  '.js': 'text/javascript' };
  const server = createServer((req, res) => {
    const path = normalize(join(served, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    let ok = false;
    try { ok = path.startsWith(served + sep) && statSync(path).isFile(); } catch { ok = false; }
    if (!ok) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': types[extname(path)] || 'application/octet-stream' });
    createReadStream(path).pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
  try {
    const web = await context.newPage();
    watch(web);
    await web.goto(`${origin}/library/index.html#TPS62130`);
    await web.waitForSelector('#detail:not([hidden])');
    await web.waitForFunction(() => [...document.querySelectorAll('#detail img')].every((i) => i.complete));
    for (const w of await web.$$eval('#detail img', (is) => is.map((i) => i.naturalWidth))) assert.ok(w > 0);
    await web.keyboard.press('Escape');
    for (const img of await visibleImagesLoaded(web, '#cards')) assert.ok(img.w > 0, `image did not load: ${img.src}`);
    // Closed before the server, which it would otherwise go on asking for the cards near the window.
    await web.close();
  } finally {
    server.close();
  }

  // A library of several index shards and many data shards.
  const wide = await context.newPage();
  watch(wide);
  const dataAsked = [];
  wide.on('request', (r) => { const m = /\/(d\d+)\.js$/.exec(r.url()); if (m) dataAsked.push(m[1]); });
  const wideUrl = pathToFileURL(opt.wide).href;
  await wide.goto(wideUrl);
  await wide.waitForSelector('html[data-ready]');
  const wideAll = ['W-000000', 'W-000001', 'W-000002', 'W-000003'];
  for (const [query, names, count] of [
    ['w-004399', ['W-004399'], 1],  // in the last index shard
    ['w-004096', ['W-004096'], 1],  // the first chip of the second
    ['w-004095', ['W-004095'], 1],  // the last chip of the first
    ['w-000010', ['W-000010'], 1],  // after the keys that grew when lower-cased
    ['\u0130\u0130', ['W-000001', 'W-000002', 'W-000003', 'W-000004', 'W-000005'], 5],
    ['w-0043 w-00439', ['W-004390', 'W-004391'], 10],  // two words, the longer one searched
    ['w-', wideAll, 4400],  // every shard, in order
  ]) {
    await wide.fill('#q', query);
    await expectShownOn(wide, names, count);
  }
  await wide.fill('#q', '');
  await expectShownOn(wide, wideAll, 4400);
  // Anchors name chips in any index shard.
  for (const name of ['W-004100', 'W-004399', 'W-000010']) {
    // Only the anchor changes from one to the next: the detail view is open
    // throughout, so what counts is the chip it comes to show.
    await wide.goto(`${wideUrl}#${name}`);
    await wide.waitForFunction((n) => document.querySelector('#detail:not([hidden]) h2')?.textContent === n, name,
                               { timeout: 10000 });
  }
  await wide.keyboard.press('Escape');
  await wide.waitForSelector('#detail', { state: 'hidden' });
  // Scrolled far and back, the cards are there again, made from data shards
  // read anew: those long out of view are not all kept.
  const scrollTo = (f) => wide.evaluate((x) => window.scrollTo(0, x * document.documentElement.scrollHeight), f);
  const cardsInView = () => wide.waitForFunction(() => [...document.querySelectorAll('#cards > article')]
    .some((c) => { const r = c.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }));
  for (let f = 0.05; f < 1; f += 0.09) {
    await scrollTo(f);
    await cardsInView();
  }
  await scrollTo(0.05);
  await cardsInView();
  const twice = dataAsked.filter((d, i) => dataAsked.indexOf(d) !== i);
  assert.ok(twice.length > 0, `no data shard was read twice: ${dataAsked}`);

  // The same library with its second index shard and one data shard gone:
  // the page says which files it could not load, nothing waits for them, and
  // search and anchors over what did load still work.
  const broken = await context.newPage();
  watch(broken, /\/(k1|d10)\.js$/);
  const brokenUrl = pathToFileURL(opt.broken).href;
  await broken.goto(brokenUrl);
  await broken.waitForSelector('html[data-ready]');
  const status = () => broken.textContent('#shown');
  const says = (text) => broken.waitForFunction((t) => document.getElementById('shown').textContent.includes(t),
                                                text, { timeout: 10000 });
  await broken.fill('#q', 'w-004399');  // in the lost index shard
  await expectShownOn(broken, [], 0);
  await says('could not be loaded');
  assert.match(await status(), /^0 of 4400 chips shown\. .*search index \.index\.data\/g[^ ]*\/k1\.js\b.*vellix catalogue/);
  await broken.fill('#q', 'w-');
  await expectShownOn(broken, wideAll, 4096);
  await broken.fill('#q', 'w-000010');
  await expectShownOn(broken, ['W-000010']);
  for (const [name, why] of [['W-004100', 'it is not in the part of the search index that loaded'],
                             ['W-002600', 'its card data could not be loaded']]) {  // d10 holds chips 2560-2815
    await broken.goto(`${brokenUrl}#${name}`);
    await says(`${name} could not be opened: ${why}`);
    assert.ok(await broken.locator('#detail').isHidden());
  }
  assert.match(await status(), /card data \.index\.data\/g[^ ]*\/d10\.js\b/);
  await broken.goto(`${brokenUrl}#W-000300`);
  await broken.waitForFunction(() => document.querySelector('#detail:not([hidden]) h2')?.textContent === 'W-000300',
                               null, { timeout: 10000 });
  assert.ok(!(await status()).includes('could not be opened'), await status());

  assert.deepEqual(problems, []);
  console.log('catalogue page: all browser checks passed');
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
