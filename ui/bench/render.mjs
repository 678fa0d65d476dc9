// Benchmark (not a test): render speed of the discover page with a 2,000-item catalog in
// Debian's chromium. Prints the median time of one full render (a filter click rebuilds the
// whole page) and of the re-render caused by one keystroke in the search field, each including
// style and layout, and the ratio against a baseline: assigning the same finished markup to
// the root element (the browser's own parse-and-layout cost without our templates and binding).
// Last, the time that a burst of 1,000 download progress events costs the discover page, against
// one full render.
//   cd ui && node bench/render.mjs [items=2000] [runs=15]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { buildTo } from '../scripts/build.mjs';
import { serveStatic } from '../scripts/static-server.mjs';
import { bootstrapPayload, catalogItem, fakeBridge, workspaceState } from '../tests/browser/fake-bridge.mjs';

const count = Number(process.argv[2] ?? 2000);
const runs = Number(process.argv[3] ?? 15);

const hosts = ['photoshop', 'sketchup', '3dsmax'];
const items = [catalogItem({ id: 'tolvik', name: 'Qelmar ps插件端' })];
for (let i = 1; i < count; i += 1) {
  const asset = i % 5 === 0;
  items.push(
    catalogItem({
      id: `item-${i}`,
      name: `${asset ? '素材包' : '插件'} ${i} <${i}>`,
      description: `第 ${i} 个条目的描述，用于测量渲染 & 绑定的耗时。`,
      kind: asset ? 'asset' : 'plugin',
      format: asset ? 'zip_asset' : 'zip_directory',
      host: hosts[i % 3],
      version: `1.${i % 13}.${i % 7}`,
      size_bytes: 1024 * (i + 1),
      install_name: `item_${i}`,
    }),
  );
}
const downloads = [];
for (let i = 1; i < 40; i += 1) {
  downloads.push({ task_id: `item-${i}@1`, item_id: `item-${i}`, status: i % 2 ? 'completed' : 'failed', downloaded_bytes: 1, total_bytes: 1, error: null, updated_at_epoch: i });
}
const installed = [];
for (let i = 1; i < 200; i += 3) {
  installed.push({ item_id: `item-${i}`, kind: 'plugin', version: '1.0.0', target_path: '/t', backup_path: null, installed_paths: [], backup_entries: [], installed_at_epoch: i });
}

const dist = mkdtempSync(join(tmpdir(), 'qelmar-bench-dist-'));
const profile = mkdtempSync(join(tmpdir(), 'qelmar-bench-profile-'));
await buildTo(dist);
const server = await serveStatic(dist);
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  viewport: { width: 1440, height: 900 },
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  const bridge = fakeBridge({
    bootstrap: { value: bootstrapPayload({ items, installations: [2025], sketchup: [2023] }) },
    workspace_state: { value: workspaceState({ installed, downloads }) },
  });
  await page.addInitScript(bridge.script, bridge.arg);
  const started = Date.now();
  await page.goto(`${server.url}/`);
  page.on('pageerror', (err) => console.error('page error:', err.message));
  await page.waitForFunction(() => document.querySelector('.status-text')?.textContent.startsWith('目录已同步'), null, { timeout: 120000 });

  const startup = Date.now() - started;
  const result = await page.evaluate((n) => {
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const root = document.getElementById('app');
    const settle = () => document.body.offsetHeight;
    const full = [];
    const key = [];
    const base = [];
    const parseOnly = [];
    for (let i = 0; i < n; i += 1) {
      const t0 = performance.now();
      document.querySelector(i % 2 ? '[data-filter="all"]' : '[data-filter="all"]').click();
      settle();
      full.push(performance.now() - t0);

      const field = document.getElementById('catalog-search');
      field.value = i % 2 ? '' : ' ';
      field.setSelectionRange(field.value.length, field.value.length);
      const t1 = performance.now();
      field.dispatchEvent(new InputEvent('input', { bubbles: true, data: ' ', inputType: 'insertText' }));
      settle();
      key.push(performance.now() - t1);
    }
    const html = root.innerHTML;
    for (let i = 0; i < n; i += 1) {
      const t2 = performance.now();
      root.innerHTML = html;
      const t3 = performance.now();
      settle();
      base.push(performance.now() - t2);
      parseOnly.push(t3 - t2);
    }
    return {
      cards: document.querySelectorAll('.resource-card').length,
      full: median(full),
      key: median(key),
      base: median(base),
      parse: median(parseOnly),
    };
  }, runs);

  // Download progress arrives once per 64 KiB block: 1,000 events on the discover page, timed
  // until the page has been rebuilt for the next frame.
  const burst = await page.evaluate(async (n) => {
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const times = [];
    for (let i = 0; i < n; i += 1) {
      const base = { task_id: 'item-1@1', item_id: 'item-1', version: '1', total_bytes: 65536000, error: null, target_path: null };
      const t0 = performance.now();
      for (let block = 1; block <= 1000; block += 1) {
        window.__emit('install-task-updated', { ...base, status: 'downloading', downloaded_bytes: block * 65536 });
      }
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      document.body.offsetHeight;
      times.push(performance.now() - t0);
    }
    return median(times);
  }, Math.min(runs, 5));

  console.log(`items ${count}, cards rendered ${result.cards}, runs ${runs} (median)`);
  console.log(`start-up to the live catalog ${startup} ms (page load, bridge calls and four full renders)`);
  console.log(`full render        ${result.full.toFixed(1)} ms   ratio to baseline ${(result.full / result.base).toFixed(2)}`);
  console.log(`keystroke render   ${result.key.toFixed(1)} ms   ratio to baseline ${(result.key / result.base).toFixed(2)}`);
  console.log(`baseline innerHTML ${result.base.toFixed(1)} ms (of which parsing ${result.parse.toFixed(1)} ms)`);
  console.log(`1,000 progress events ${burst.toFixed(1)} ms   ratio to one full render ${(burst / result.full).toFixed(2)}`);
} finally {
  await context.close();
  await server.close();
  rmSync(dist, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}
