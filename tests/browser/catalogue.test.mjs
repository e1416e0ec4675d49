// Drives Debian's chromium over a catalogue page written from the rendered
// sample library (see run.sh): images, search, filters by keyboard, the
// detail view by anchor, a phone-sized screen, and no console errors.
// Prints the time to the first usable screen; asserts nothing about time.

import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { createReadStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    chromium: { type: 'string' },
    page: { type: 'string' },
    other: { type: 'string' },
    odd: { type: 'string' },
    shots: { type: 'string' },
    'first-screen-only': { type: 'boolean', default: false },
  },
});

const profile = mkdtempSync(join(tmpdir(), 'vellix-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: opt.chromium,
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
});

const problems = [];
let origin = null;  // the static server's, once it runs
function watch(page) {
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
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

const shownCards = (page) => page.$$eval('#cards > article', (cs) =>
  cs.filter((c) => !c.hidden && c.offsetParent !== null).map((c) => c.querySelector('h2').textContent));

const url = pathToFileURL(opt.page).href;
const page = await context.newPage();
watch(page);

// First usable screen: the page's script has run (search and filters work)
// and the first screen of thumbnails has loaded.
await page.goto(url, { waitUntil: 'commit' });
await page.waitForSelector('html[data-ready]');
const images = await visibleImagesLoaded(page, '#cards');
const firstScreen = Math.round(images.at);
const marks = await page.evaluate(() => ({
  ready: performance.getEntriesByName('vellix-ready')[0]?.startTime,
  paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
}));
console.log(`first usable screen (visible thumbnails loaded): ${firstScreen} ms after navigation (script ready ${Math.round(marks.ready)} ms, ` +
            `first paint ${Math.round(marks.paint)} ms after navigation)`);
if (opt['first-screen-only']) {
  // A large page: the last card waits in an inert chunk, and search still finds it.
  const last = await page.evaluate(() => {
    const t = [...document.querySelectorAll('template.more')].pop();
    return t ? t.content.lastElementChild.querySelector('h2').textContent : null;
  });
  if (last) {
    const t0 = Date.now();
    await page.fill('#q', last);
    await page.waitForFunction(() => document.getElementById('shown').textContent.startsWith('1 of'));
    await page.waitForFunction((n) => [...document.querySelectorAll('#cards > article')]
      .some((c) => !c.hidden && c.querySelector('h2').textContent === n), last, { timeout: 120000 });
    console.log(`search for the last of the chips shown after ${Date.now() - t0} ms`);
  }
  assert.deepEqual(problems, []);
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  process.exit(0);
}

try {
  for (const img of images) assert.ok(img.w > 0, `image did not load: ${img.src}`);
  assert.ok(images.length >= 12, `expected the thumbnails of the first cards, saw ${images.length}`);
  await page.screenshot({ path: join(opt.shots, 'catalogue.png') });

  const all = await shownCards(page);
  assert.deepEqual(all, ['ATtiny85-20SU', 'LM358', 'NE555', opt.odd, 'TPS62130']);

  // The library's text is shown as text: no markup, script or link of its own.
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  const oddCard = page.locator('#cards > article').nth(3);
  assert.match(await oddCard.locator('.desc').textContent(), /^<img src=x onerror=window.pwned=1> "quoted" &amp;$/);
  assert.equal(await oddCard.locator('.desc img').count(), 0);
  assert.equal(await oddCard.locator('.links a').count(), 0, 'a javascript: datasheet must not be a link');
  assert.equal(await page.locator('#cards .links a[href^="http"]').count(), 4);

  // Search: typed by keyboard after "/" moves the focus to the box.
  await page.locator('body').press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
  // The filter runs on the next frame: wait for the cards themselves.
  const expectShown = (names) => page.waitForFunction((want) => {
    const got = [...document.querySelectorAll('#cards > article')]
      .filter((c) => !c.hidden).map((c) => c.querySelector('h2').textContent);
    return JSON.stringify(got) === JSON.stringify(want) &&
      document.getElementById('shown').textContent.startsWith(want.length + ' of');
  }, names, { timeout: 10000 });
  await page.keyboard.type('555');
  await expectShown(['NE555', opt.odd]);
  await page.fill('#q', 'ne555');
  await expectShown(['NE555']);
  await page.fill('#q', 'dual opamp');
  await expectShown(['LM358']);
  await page.fill('#q', 'soic');
  await expectShown(['ATtiny85-20SU', 'LM358', 'NE555', opt.odd]);
  await page.fill('#q', 'no such part');
  await expectShown([]);
  await page.fill('#q', '');
  await expectShown(all);

  // Filters: reached with Tab, moved with the arrow keys.
  await page.focus('#q');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'all');
  const inState = (state) => page.$$eval(`#cards > article[data-state~="${state}"] h2`,
                                          (h) => h.map((e) => e.textContent));
  const expectFilter = async (value, names) => {
    assert.equal(await page.evaluate(() => document.activeElement.value), value);
    await expectShown(names);
  };
  await page.keyboard.press('ArrowRight');
  await expectFilter('complete', ['NE555']);
  // Marked again by hand, and still marked where a kind could not render.
  await page.keyboard.press('ArrowRight');
  const pending = await inState('pending');
  for (const n of ['ATtiny85-20SU', 'LM358', opt.odd]) assert.ok(pending.includes(n), n);
  await expectFilter('pending', pending);
  await page.keyboard.press('ArrowRight');
  const failed = await inState('failed');
  assert.ok(failed.includes('TPS62130'));
  await expectFilter('failed', failed);
  await page.keyboard.press('ArrowRight');
  await expectFilter('stale', []);
  await page.keyboard.press('ArrowRight');  // the group wraps round
  await expectFilter('all', all);
  const tpsBadge = await page.locator('#TPS62130 .b-failed').textContent();
  assert.equal(tpsBadge, 'footprint failed: kicad-cli fp export svg failed: <oops> & "more"');
  assert.equal(await page.locator('#LM358 .b-missing').textContent(), 'no .step');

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
  assert.equal(await page.locator('#detail .big img').count(), 2);
  const files = await page.$$eval('#detail .files a', (as) => as.map((a) => a.textContent));
  for (const f of ['NE555.kicad_sym', 'NE555.step', 'NE555-symbol.svg', 'NE555-3d-iso.png', 'NE555-thumbs.json']) {
    assert.ok(files.includes(f), `${f} not listed: ${files}`);
  }
  assert.match(await page.locator('#detail .cmds').textContent(), /orvane-step view library\/NE555\/NE555\.step/);
  await page.screenshot({ path: join(opt.shots, 'catalogue-detail.png') });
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
  await page.screenshot({ path: join(opt.shots, 'catalogue-phone.png') });

  // A page written elsewhere reaches the same images through relative paths.
  const other = await context.newPage();
  watch(other);
  await other.goto(pathToFileURL(opt.other).href);
  await other.waitForSelector('html[data-ready]');
  for (const img of await visibleImagesLoaded(other, '#cards')) {
    assert.ok(img.w > 0, `image did not load: ${img.src}`);
    assert.ok(img.src.startsWith('../../library/'), img.src);
  }

  // Any static web server will do: here a plain one on the loopback address.
  const served = dirname(dirname(opt.page));
  const types = { '.html': 'text/html', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json' };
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
  } finally {
    server.close();
  }

  assert.deepEqual(problems, []);
  console.log('catalogue page: all browser checks passed');
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
