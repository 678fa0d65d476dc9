// Shared set-up of the browser tests: the built page served from a loopback static server and
// Debian's chromium driven by playwright-core, with a fresh profile per browser.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { buildTo } from '../../scripts/build.mjs';
import { serveStatic } from '../../scripts/static-server.mjs';

export const uiRoot = resolve(fileURLToPath(import.meta.url), '..', '..', '..');
export const artifactsDir = join(uiRoot, 'test-artifacts');

const CHROMIUM = '/usr/bin/chromium';
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Builds the page into a temporary folder, serves it and starts chromium.
// Resolves to { url, newPage(options), close() }.
export async function startHarness() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing; run scripts/setup`);
  const dist = mkdtempSync(join(tmpdir(), 'qelmar-ui-dist-'));
  const profile = mkdtempSync(join(tmpdir(), 'qelmar-ui-profile-'));
  await buildTo(dist);
  const server = await serveStatic(dist);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    args: ARGS,
    headless: true,
    viewport: { width: 1440, height: 900 },
  });
  // The persistent context opens one blank page; keep it out of the way.
  for (const page of context.pages()) await page.close();

  const pages = [];
  return {
    url: server.url,
    context,
    // A page with an optional fake bridge script installed before the page's own script runs.
    async newPage({ bridge, viewport } = {}) {
      const page = await context.newPage();
      pages.push(page);
      const errors = [];
      page.on('pageerror', (err) => errors.push(err));
      page.errors = errors;
      if (viewport) await page.setViewportSize(viewport);
      if (bridge) await page.addInitScript(bridge.script, bridge.arg);
      return page;
    },
    async close() {
      for (const page of pages) await page.close().catch(() => {});
      await context.close();
      await server.close();
      rmSync(dist, { recursive: true, force: true });
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The harness of one test file: started (with the artifacts folder made) before the file's tests
// and closed after them. Its url and newPage are those of the started harness.
export function useHarness() {
  let started = null;
  before(async () => {
    started = await startHarness();
    mkdirSync(artifactsDir, { recursive: true });
  });
  after(() => started?.close());
  return {
    get url() {
      return started.url;
    },
    newPage: (options) => started.newPage(options),
  };
}
