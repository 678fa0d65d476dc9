// Keyboard and screen-reader use of the page in live mode: the axe-core audit of every page,
// focus kept across every kind of render, the live regions, toasts, and the layout at the
// minimum window size and at 200 % zoom.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';
import { bootstrapPayload, catalogItem, fakeBridge, installedRecord, storageUsage, taskUpdate, workspaceState } from './fake-bridge.mjs';
import { artifactsDir, uiRoot, useHarness } from './support.mjs';

const AXE = readFileSync(createRequire(join(uiRoot, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');

const harness = useHarness();

const ITEMS = [
  catalogItem({ id: 'tolvik', name: 'Qelmar ps插件端', description: '从版本源同步的 Photoshop 插件。'.repeat(8) }),
  catalogItem({ id: 'su-one', name: 'SU One', host: 'sketchup', format: 'rbz_plugin' }),
  catalogItem({ id: 'ps-two', name: 'PS Two' }),
  catalogItem({ id: 'ps-three', name: 'PS Three' }),
];
const RUNNING = 'su-one@1.0.0';
const FAILED = { task_id: 'ps-three@1.0.0', item_id: 'ps-three', status: 'failed', downloaded_bytes: 0, total_bytes: 2097152, error: 'download failed: connection reset', updated_at_epoch: 5 };
const WORKSPACE = workspaceState({
  installed: [installedRecord('tolvik', { version: '0.9.0', previous_version: '0.8.0', restore_available: true })],
  downloads: [FAILED],
});

async function openLive(answers = {}, viewport) {
  const bridge = fakeBridge({
    bootstrap: { value: bootstrapPayload({ items: ITEMS, installations: [2025], sketchup: [2024] }) },
    workspace_state: { value: WORKSPACE },
    storage_usage: { value: storageUsage({ installed: 4194304, assets: 1048576 }) },
    mirror_settings: { value: { mirrors: [], offline: false, effective_mirrors: [], effective_offline: false } },
    ...answers,
  });
  const page = await harness.newPage({ bridge, viewport });
  await page.goto(`${harness.url}/`);
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  return page;
}

// Progress of the running task, one event every `gapMs` in the page, until stopProgress().
function startProgress(page, gapMs = 50) {
  return page.evaluate(
    ([taskId, gap]) => {
      let bytes = 0;
      window.__progress = setInterval(() => {
        bytes = Math.min(bytes + 65536, 10485760 - 1);
        window.__emit('install-task-updated', {
          task_id: taskId, item_id: 'su-one', version: '1.0.0', status: 'downloading',
          downloaded_bytes: bytes, total_bytes: 10485760, error: null, target_path: null,
        });
      }, gap);
    },
    [RUNNING, gapMs],
  );
}
const stopProgress = (page) => page.evaluate(() => clearInterval(window.__progress));

async function seriousViolations(page) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(AXE);
  // Contrast is judged on the settled page, not halfway through an element's fade-in.
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } }),
  );
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// What the focused element is, by the attributes that identify a control.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const attrs = ['data-nav', 'data-filter', 'data-select', 'data-action', 'data-item-id', 'data-task-id']
      .filter((a) => el.hasAttribute(a))
      .map((a) => `${a}=${el.getAttribute(a)}`);
    return attrs.length ? attrs.join(' ') : `#${el.id}`;
  });

const boxesOverlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('axe-core finds no serious or critical violation on any page; window titles; screenshots', async () => {
  const page = await openLive();
  await page.evaluate((u) => window.__emit('install-task-updated', u), taskUpdate(RUNNING, { status: 'downloading', downloaded_bytes: 1048576, total_bytes: 10485760 }));
  const pages = [
    ['discover', '发现 · Qelmar管理器'],
    ['downloads', '下载与安装 · Qelmar管理器'],
    ['installed', '已安装项目 · Qelmar管理器'],
    ['settings', '目标与存储 · Qelmar管理器'],
  ];
  for (const [view, title] of pages) {
    await page.click(`[data-nav="${view}"]`);
    assert.equal(await page.title(), title);
    assert.equal(await page.locator('h1').count(), 1, `one h1 on ${view}`);
    if (view === 'settings') await page.locator('.setting-row', { hasText: '存储空间' }).locator('.setting-text', { hasText: '5.0 MB' }).waitFor();
    assert.deepEqual(await seriousViolations(page), [], view);
    for (const [w, h] of [[1440, 900], [1040, 680]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: join(artifactsDir, `a11y-${view}-${w}x${h}.png`) });
    }
    await page.setViewportSize({ width: 1440, height: 900 });
  }
  // The cleanup question of the settings page is audited too.
  await page.click('[data-action="cleanup-storage"]');
  assert.deepEqual(await seriousViolations(page), [], 'cleanup confirmation');

  // 200 % zoom of a 1440x900 window lays the page out in 720x450 CSS pixels: a failure toast
  // sits beside, never over, the task buttons.
  await page.setViewportSize({ width: 720, height: 450 });
  assert.equal(await page.evaluate(() => window.innerWidth), 720);
  for (const view of ['downloads', 'discover', 'installed', 'settings']) {
    await page.click(`[data-nav="${view}"]`);
    await page.screenshot({ path: join(artifactsDir, `a11y-${view}-zoom200.png`) });
  }
  await page.click('[data-nav="downloads"]');
  await page.evaluate((u) => window.__emit('install-task-updated', u), taskUpdate('ps-two@1.0.0', { status: 'failed', error: 'download failed: sha256 mismatch (expected aaaa, got bbbb)' }));
  const toast = page.locator('.toast.tone-danger');
  await toast.waitFor();
  // The toast takes its own row: it covers no part of the scrolling task list, wherever the
  // list is scrolled.
  const toastBox = await toast.boundingBox();
  assert.equal(boxesOverlap(toastBox, await page.locator('.main-view').boundingBox()), false);
  // Scrolled to its end, the list shows its last button whole above the toast.
  await page.locator('.main-view').evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  const last = await page.locator('.task-actions button').last().boundingBox();
  const list = await page.locator('.main-view').boundingBox();
  assert.ok(last.y + last.height <= list.y + list.height, 'the last button is not clipped');
  assert.equal(boxesOverlap(await toast.boundingBox(), last), false);
  await page.screenshot({ path: join(artifactsDir, 'a11y-downloads-zoom200-toast.png') });
  assert.deepEqual(page.errors.map(String), []);
});

test('keyboard walk while progress arrives every 50 ms reaches install, cancel and retry', async () => {
  const page = await openLive({ cancel_install: { value: null }, start_install: { value: 'ps-two@1.0.0' } });
  await startProgress(page);
  await page.locator('.catalog-grid .resource-card', { hasText: 'SU One' }).locator('.badge', { hasText: '正在下载' }).waitFor();
  const tabUntil = async (wanted, limit) => {
    const seen = [];
    for (let i = 0; i < limit; i += 1) {
      await page.keyboard.press('Tab');
      await page.waitForTimeout(30); // a few renders between key presses
      seen.push(await focused(page));
      if (seen.at(-1) === wanted) return seen;
    }
    assert.fail(`${wanted} not reached: ${seen.join(' | ')}`);
  };
  await page.evaluate(() => document.activeElement?.blur());
  const walk = await tabUntil('data-action=start-install data-item-id=ps-two', 40);
  assert.ok(walk.includes('data-nav=downloads'), 'the walk passed the navigation');
  await page.keyboard.press('Enter');
  await page.locator('h1', { hasText: '下载与安装' }).waitFor();
  assert.equal(await focused(page), '#page-heading', 'the install moved to the downloads page and its heading');
  await page.evaluate((taskId) => window.__emit('install-task-updated', { task_id: taskId, item_id: 'ps-two', version: '1.0.0', status: 'failed', downloaded_bytes: 0, total_bytes: 1, error: 'boom', target_path: null }), 'ps-two@1.0.0');
  // Rows newest first: the failed install, the running download, the older failure.
  await tabUntil('data-action=retry-install data-item-id=ps-two', 10);
  await tabUntil(`data-action=cancel-install data-task-id=${RUNNING}`, 10);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.command === 'cancel_install'));
  const call = await page.evaluate(() => window.__bridgeCalls.find((c) => c.command === 'cancel_install'));
  assert.deepEqual(call.args, { taskId: RUNNING });
  await stopProgress(page);
  assert.deepEqual(page.errors.map(String), []);
});

test('focus and scroll survive filter, selection, navigation, toast, progress and failure renders', async () => {
  const page = await openLive({}, { width: 1040, height: 680 });
  const press = async (selector) => {
    await page.focus(selector);
    await page.keyboard.press('Enter');
  };
  await press('[data-filter="photoshop"]');
  assert.equal(await focused(page), 'data-filter=photoshop');
  await press('.catalog-grid [data-select="ps-two"]');
  assert.equal(await focused(page), 'data-select=ps-two');
  assert.equal(await page.locator('.resource-card.is-selected .resource-name').textContent(), 'PS Two');

  // Progress renders keep the focus and the scrolled position.
  const scrolled = await page.evaluate(() => {
    const el = document.querySelector('.main-view');
    el.scrollTop = 160;
    return el.scrollTop;
  });
  assert.ok(scrolled > 0);
  await startProgress(page, 20);
  await page.waitForTimeout(300);
  assert.equal(await focused(page), 'data-select=ps-two');
  assert.equal(await page.evaluate(() => document.querySelector('.main-view').scrollTop), scrolled);
  await stopProgress(page);

  // A toast that expires renders again; Escape dismisses the current toast.
  await page.click('.toolbar [data-action="refresh"]');
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  await page.focus('[data-filter="all"]');
  await page.locator('.toast').waitFor({ state: 'detached', timeout: 5000 });
  assert.equal(await focused(page), 'data-filter=all');
  await page.click('.toolbar [data-action="refresh"]');
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  await page.focus('[data-filter="all"]');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.toast').count(), 0);
  assert.equal(await focused(page), 'data-filter=all');

  // Navigation keeps the pressed navigation button; the new page starts at the top.
  await press('[data-nav="installed"]');
  assert.equal(await focused(page), 'data-nav=installed');
  assert.equal(await page.locator('.main-view').evaluate((el) => el.scrollTop), 0);
  // A control that disappears hands the focus to its row: the restore button after a refusal stays.
  await press('[data-action="uninstall-item"][data-item-id="tolvik"]');
  await page.locator('.toast.tone-danger').waitFor();
  assert.equal(await focused(page), 'data-action=uninstall-item data-item-id=tolvik');
  assert.deepEqual(page.errors.map(String), []);
});

test('live regions outside the root: status and progress politely, a few times per task; failures as alerts', async () => {
  const page = await openLive();
  const regions = await page.evaluate(() =>
    ['live-status', 'live-alert'].map((id) => {
      const el = document.getElementById(id);
      return [el.getAttribute('role'), document.getElementById('app').contains(el)];
    }),
  );
  assert.deepEqual(regions, [['status', false], ['alert', false]]);
  await page.evaluate(() => {
    window.__polite = [];
    new MutationObserver(() => window.__polite.push(document.getElementById('live-status').textContent)).observe(
      document.getElementById('live-status'),
      { childList: true, characterData: true, subtree: true },
    );
  });
  await page.evaluate(async (taskId) => {
    const base = { task_id: taskId, item_id: 'su-one', version: '1.0.0', total_bytes: 1000, error: null, target_path: null };
    const send = async (fields) => {
      window.__emit('install-task-updated', { ...base, ...fields });
      await new Promise((resolve) => setTimeout(resolve, 5)); // events come in tasks of their own
    };
    await send({ status: 'queued', downloaded_bytes: 0 });
    for (let n = 100; n <= 900; n += 10) await send({ status: 'downloading', downloaded_bytes: n });
    await send({ status: 'failed', downloaded_bytes: 900, error: 'download failed: timed out' });
  }, RUNNING);
  await page.locator('.toast.tone-danger').waitFor();
  const polite = await page.evaluate(() => window.__polite);
  assert.deepEqual(
    polite.flatMap((t) => t.match(/SU One [^，]*/g) ?? []),
    ['SU One 排队中', 'SU One 正在下载 10%', 'SU One 正在下载 25%', 'SU One 正在下载 50%', 'SU One 正在下载 75%'],
  );
  assert.equal(polite[0], '1 个任务正在处理，SU One 排队中', 'the status line and the stage are said together');
  assert.equal(await page.locator('#live-alert').textContent(), '安装失败：download failed: timed out');
  assert.deepEqual(page.errors.map(String), []);
});
