// Cancel with speed and remaining time, restore of the previous version, the storage cleanup,
// and the daily-use additions (update from the installed page, failure reasons, search layout).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bootstrapPayload, catalogItem, fakeBridge, installedRecord, storageUsage, taskUpdate, workspaceState } from './fake-bridge.mjs';
import { useHarness } from './support.mjs';

const harness = useHarness();

const LONG = '适用于 Photoshop 2025 的批量导出与调色工具，'.repeat(6);
const ITEMS = [
  catalogItem({ id: 'tolvik', name: 'Qelmar ps插件端', version: '1.2.0', description: LONG }),
  catalogItem({ id: 'su-one', name: 'SU One', host: 'sketchup', format: 'rbz_plugin' }),
  catalogItem({ id: 'ps-two', name: 'PS Two' }),
  catalogItem({ id: 'ps-three', name: 'PS Three' }),
];

async function openLive(answers = {}, viewport) {
  const bridge = fakeBridge({
    bootstrap: { value: bootstrapPayload({ items: ITEMS, installations: [2025], sketchup: [2024] }) },
    workspace_state: { value: workspaceState() },
    storage_usage: { value: storageUsage({ installed: 4194304, other: 3145728, assets: 1048576 }) },
    ...answers,
  });
  const page = await harness.newPage({ bridge, viewport });
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  page.dialogs = dialogs;
  await page.goto(`${harness.url}/`);
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  return page;
}

const calls = (page, command) => page.evaluate((name) => window.__bridgeCalls.filter((c) => c.command === name).map((c) => c.args), command);
const emit = (page, update) => page.evaluate((u) => window.__emit('install-task-updated', u), update);

test('cancel: speed and remaining time from timed events, "取消", "已取消", busy mark cleared, "重新开始"', async () => {
  const id = 'su-one@1.0.0';
  const page = await openLive({
    start_install: { value: id },
    cancel_install: { values: [{ value: null, emits: [taskUpdate(id, { status: 'cancelled', downloaded_bytes: 8388608, total_bytes: 10485760, error: '安装已取消' })] }, { error: '该安装任务不存在或已结束' }] },
  });
  await page.click('.catalog-grid [data-action="start-install"][data-item-id="su-one"]');
  const row = page.locator('.task-row');
  assert.equal(await row.locator('[data-action="cancel-install"]').textContent(), '取消', 'a queued row can be cancelled');
  const speed = row.locator('.task-speed');
  const t0 = Date.parse('2025-12-01T08:00:00Z');
  const MiB = 1048576;
  // [ms after t0, downloaded bytes, speed text or null while the rate is unknown]
  const steps = [
    [0, 0, null], // one sample
    [300, 600 * 1024, null], // a span under 0.5 s
    [1000, 2 * MiB, '2.0 MB/s · 剩余 0:04'],
    [2000, 6 * MiB, '3.0 MB/s · 剩余 0:02'],
    [6500, 8 * MiB, '455 KB/s · 剩余 0:05'], // only the samples of the last 5 s count
  ];
  for (const [ms, bytes, text] of steps) {
    await page.clock.setFixedTime(t0 + ms);
    await emit(page, taskUpdate(id, { status: 'downloading', downloaded_bytes: bytes, total_bytes: 10 * MiB }));
    await row.locator('.task-bytes', { hasText: `/ 10 MB` }).waitFor();
    await page.waitForFunction(
      ([b]) => document.querySelector('.task-row [role="progressbar"]')?.getAttribute('aria-valuenow') === String(Math.round((b / 10485760) * 100)),
      [bytes],
    );
    if (text) assert.equal(await speed.textContent(), text, `${ms} ms`);
    else assert.equal(await speed.count(), 0, `${ms} ms`);
  }
  await emit(page, taskUpdate(id, { status: 'downloading', downloaded_bytes: 8 * MiB, total_bytes: 0 }));
  await page.waitForFunction(() => !document.querySelector('.task-speed'));

  await row.locator('[data-action="cancel-install"]').click();
  await row.locator('.badge', { hasText: '已取消' }).waitFor();
  assert.deepEqual(await calls(page, 'cancel_install'), [{ taskId: id }]);
  assert.match(await row.locator('.badge').getAttribute('class'), /tone-neutral/);
  assert.equal(await row.locator('.task-message').textContent(), '安装已取消');
  assert.equal(await row.locator('[data-action="cancel-install"]').count(), 0);
  assert.equal(await page.locator('.status-text').textContent(), '目录已同步 · 4 个条目', 'no longer active');
  // The busy mark is gone: "重新开始" starts the item again.
  const restart = row.locator('[data-action="retry-install"]');
  assert.equal(await restart.textContent(), '重新开始');
  await restart.click();
  await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.command === 'start_install').length === 2);

  // A cancel that the native side refuses says why.
  await page.locator('[data-action="cancel-install"]').click();
  await page.locator('#live-alert', { hasText: '取消失败：该安装任务不存在或已结束' }).waitFor();
  assert.equal(await page.locator('[data-action="cancel-install"]').isDisabled(), false, 'it can be pressed again');
  assert.deepEqual(page.errors.map(String), []);
});

test('restore the previous version from the installed page; failures read friendly', async () => {
  const before = workspaceState({
    installed: [
      installedRecord('tolvik', { version: '1.1.0', previous_version: '1.0.0', restore_available: true }),
      installedRecord('su-one', { previous_version: null, restore_available: true }),
      installedRecord('ps-two', { previous_version: '0.9.0', restore_available: false }),
    ],
  });
  const restored = workspaceState({
    installed: [installedRecord('tolvik', { version: '1.0.0', previous_version: '1.1.0', restore_available: true }), ...before.installed.slice(1)],
  });
  const page = await openLive({
    workspace_state: { value: before },
    restore_previous: { values: [{ value: restored }, { error: 'Permission denied (os error 13)' }] },
  });
  await page.click('[data-nav="installed"]');
  const rows = page.locator('.installed-row');
  assert.deepEqual(await rows.locator('.installed-previous').allTextContents(), ['上一版本 v1.0.0', '上一版本']);
  assert.deepEqual(await page.locator('[data-action="restore-previous"]').evaluateAll((els) => els.map((el) => [el.textContent, el.getAttribute('aria-label')])), [
    ['恢复上一版本', '恢复上一版本 Qelmar ps插件端'],
    ['恢复上一版本', '恢复上一版本 SU One'],
  ]);
  await rows.first().locator('[data-action="restore-previous"]').click();
  await page.locator('.toast', { hasText: '已恢复到上一版本' }).waitFor();
  assert.deepEqual(await calls(page, 'restore_previous'), [{ itemId: 'tolvik' }]);
  assert.equal(await rows.first().locator('.installed-version').textContent(), 'v1.0.0 → v1.2.0 · /Applications/Adobe Photoshop 2025/Plug-ins/tolvik');
  assert.equal(await rows.first().locator('.installed-previous').textContent(), '上一版本 v1.1.0');

  await rows.nth(1).locator('[data-action="restore-previous"]').click();
  const text = '恢复失败：没有权限写入安装目标目录，请关闭当前程序，右键最新版本程序选择“以管理员身份运行”，再点击“重试安装”。';
  await page.locator('.toast.tone-danger', { hasText: text }).waitFor();
  assert.equal(await page.locator('.status-text').textContent(), text);
  assert.deepEqual(page.errors.map(String), []);
});

test('settings: "存储空间" total, "清理" asks in the page, runs the cleanup and tells what it freed', async () => {
  const page = await openLive({
    storage_usage: { values: [{ value: storageUsage({ installed: 4194304, other: 3145728, partial: 1048576, assets: 1048576 }) }, { value: storageUsage({ installed: 4194304, assets: 1048576 }) }] },
    cleanup_storage: { value: { freed_bytes: 4194304, removed_files: 3 } },
  });
  await page.click('[data-nav="settings"]');
  const row = page.locator('.setting-row', { hasText: '存储空间' });
  await row.locator('.setting-text', { hasText: '9.0 MB' }).waitFor();

  await row.locator('[data-action="cleanup-storage"]').click();
  const question = row.locator('.setting-confirm');
  assert.equal(await question.locator('p').textContent(), '将删除不再需要的安装包和未完成的下载，每个项目只保留最新一份备份。');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'cancel-cleanup', 'the safe answer has the focus');
  await page.keyboard.press('Enter');
  assert.equal(await question.count(), 0);
  assert.deepEqual(await calls(page, 'cleanup_storage'), [], 'nothing runs without the confirmation');

  await row.locator('[data-action="cleanup-storage"]').click();
  await row.locator('[data-action="confirm-cleanup"]').click();
  await page.locator('.toast', { hasText: '已释放 4.0 MB' }).waitFor();
  assert.deepEqual(await calls(page, 'cleanup_storage'), [{ keepBackups: 1, removeDownloads: true }]);
  await row.locator('.setting-text', { hasText: '5.0 MB' }).waitFor();
  assert.deepEqual(page.dialogs, [], 'no browser dialog');
  assert.deepEqual(page.errors.map(String), []);
});

test('daily use: "更新" on the installed page, failure reasons on card and panel, search results first at 1040x680', async () => {
  const failed = { task_id: 'ps-three@1.0.0', item_id: 'ps-three', status: 'failed', downloaded_bytes: 0, total_bytes: 1, error: 'Permission denied (os error 13)', updated_at_epoch: 3 };
  const page = await openLive(
    {
      workspace_state: { value: workspaceState({ installed: [installedRecord('tolvik', { version: '1.0.0' })], downloads: [failed] }) },
      start_install: { value: 'tolvik@1.2.0' },
    },
    { width: 1040, height: 680 },
  );
  const friendly = '没有权限写入安装目标目录，请关闭当前程序，右键最新版本程序选择“以管理员身份运行”，再点击“重试安装”。';
  assert.equal(await page.locator('.resource-card', { hasText: 'PS Three' }).locator('.resource-failure').textContent(), friendly);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.click('.catalog-grid [data-select="ps-three"]');
  assert.equal(await page.locator('.panel-failure').textContent(), friendly);

  // Cut descriptions end with an ellipsis; the panel has the whole text.
  const desc = page.locator('.featured-grid .resource-desc');
  const cut = await desc.evaluate((el) => [getComputedStyle(el).webkitLineClamp, el.scrollHeight > el.clientHeight]);
  assert.deepEqual(cut, ['2', true]);
  await page.click('.featured-grid [data-select="tolvik"]');
  assert.equal(await page.locator('.panel-desc').textContent(), LONG);

  // With a search the first result shows without scrolling in the smallest window.
  await page.setViewportSize({ width: 1040, height: 680 });
  await page.fill('#catalog-search', 'PS');
  const first = await page.locator('.catalog-grid .resource-card').first().boundingBox();
  const statusTop = (await page.locator('.status-bar').boundingBox()).y;
  assert.ok(first.y + 120 < statusTop, `first result at ${first.y}, status bar at ${statusTop}`);

  await page.click('[data-nav="installed"]');
  const update = page.locator('.installed-row [data-action="start-install"]');
  assert.equal(await update.textContent(), '更新');
  await update.click();
  await page.locator('.toast', { hasText: '安装任务已开始' }).waitFor();
  const [start] = await calls(page, 'start_install');
  assert.equal(start.item.id, 'tolvik');
  assert.equal(start.item.version, '1.2.0');
  assert.deepEqual(page.errors.map(String), []);
});
