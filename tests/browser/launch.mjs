// Debian's chromium, headless, as every browser test of ours starts it: a
// fresh profile, and none of Chromium's own background traffic (the machines
// that run the tests have no outside network, and a request there would only
// be noise among the page's own).

import { chromium } from 'playwright-core';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The context and its profile directory (the caller removes it when done).
export async function launchChromium(executablePath) {
  const profile = mkdtempSync(join(tmpdir(), 'vellix-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return { context, profile };
}
