// Drives Debian's chromium over a `vellix diff` page (see diff_run.sh): every
// picture loads from the page itself, nothing is fetched, the chip list and
// the overlay's choices work from the keyboard, and the console stays quiet.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { launchChromium } from './launch.mjs';

const { values: opt } = parseArgs({
  options: {
    chromium: { type: 'string' },
    page: { type: 'string' },
    shots: { type: 'string' },
  },
});

const { context, profile } = await launchChromium(opt.chromium);

const problems = [];
const page = await context.newPage();
page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
page.on('request', (r) => {
  const u = r.url();
  if (!u.startsWith('file://') && !u.startsWith('data:')) problems.push(`network request: ${u}`);
});

try {
  await page.goto(pathToFileURL(opt.page).href, { waitUntil: 'load' });

  // The three chips, in byte order, each with its change.
  const chips = await page.$$eval('main > section.chip', (ss) =>
    ss.map((s) => [s.querySelector('h2').firstChild.textContent, s.querySelector('.badge').textContent]));
  assert.deepEqual(chips, [['LM358', 'changed'], ['NE556', 'added'], ['TPS62130', 'removed']]);

  // Every picture is inlined and has loaded, wherever it sits on the page.
  const images = await page.$$eval('img', (is) => is.map((i) => ({
    src: i.getAttribute('src').slice(0, 30), ok: i.complete && i.naturalWidth > 0, alt: i.alt,
  })));
  assert.ok(images.length >= 12, `only ${images.length} images`);
  for (const i of images) {
    assert.ok(i.src.startsWith('data:image/'), `not inlined: ${i.alt}`);
    assert.ok(i.ok, `did not load: ${i.alt}`);
  }
  // The changed footprint has a picture per side; the added and removed
  // chips show one side and say why the other is empty.
  const lm = page.locator('#chip-LM358');
  assert.equal(await lm.locator('img[alt="LM358 footprint, before"]').count(), 1);
  assert.equal(await lm.locator('img[alt="LM358 footprint, after"]').count(), 1);
  assert.match(await page.locator('#chip-NE556').textContent(), /not in the library before/);
  assert.match(await page.locator('#chip-TPS62130').textContent(), /removed from the library/);
  assert.match(await lm.locator('.verdict').first().textContent(), /pins/);

  // Keyboard: Tab reaches the chip list, Enter follows a link to its section.
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => document.activeElement.textContent);
  assert.equal(focused, 'LM358');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => location.hash === '#chip-NE556');

  // The overlay's choices by keyboard: arrows move between both, before, after.
  const both = lm.locator('.overlay input[value="both"]');
  await both.focus();
  const shown = () => lm.locator('.stack img').evaluateAll((is) =>
    is.filter((i) => getComputedStyle(i).display !== 'none').map((i) => i.className));
  assert.deepEqual(await shown(), ['old', 'new']);
  // Both layers are laid out on the page, each where its board frame puts it.
  const boxes = await lm.locator('.stack img').evaluateAll((is) =>
    is.map((i) => i.getBoundingClientRect().width));
  assert.ok(boxes.every((w) => w > 50), `overlay layers too small: ${boxes}`);
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await shown(), ['old']);
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await shown(), ['new']);

  if (opt.shots) await page.screenshot({ path: join(opt.shots, 'diff.png'), fullPage: true });
  assert.deepEqual(problems, []);
  console.log(`diff page: ${images.length} images loaded, keyboard and overlay work`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
