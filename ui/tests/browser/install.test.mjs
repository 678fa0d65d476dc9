import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { bootstrapPayload, catalogItem, fakeBridge, installedRecord, storageUsage, taskUpdate, workspaceState } from './fake-bridge.mjs';
import { artifactsDir, useHarness } from './support.mjs';

const harness = useHarness();

const ITEMS = [
  catalogItem({ id: 'tolvik', name: 'Qelmar ps插件端', install_name: 'Qelmar' }),
  catalogItem({ id: 'su-one', name: 'SU One', host: 'sketchup', format: 'rbz_plugin' }),
  catalogItem({ id: 'max-one', name: 'Max One', host: '3dsmax' }),
  catalogItem({ id: 'soon', name: 'Soon', coming_soon: true }),
];
const BOOT = { value: bootstrapPayload({ items: ITEMS, installations: [2025], sketchup: [2024] }) };

async function openLive(answers) {
  const page = await harness.newPage({
    bridge: fakeBridge({
      bootstrap: BOOT,
      workspace_state: { value: workspaceState() },
      storage_usage: { value: storageUsage({ assets: 5242880 }) },
      mirror_settings: { value: { mirrors: ['https://cache.lan/q'], offline: false, effective_mirrors: ['https://cache.lan/q'], effective_offline: false } },
      ...answers,
    }),
  });
  await page.goto(`${harness.url}/`);
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  return page;
}

const calls = (page, command) =>
  page.evaluate((name) => window.__bridgeCalls.filter((c) => c.command === name), command);
const statusText = (page) => page.locator('.status-text').textContent();
const toast = (page, text) => page.locator('.toast', { hasText: text }).waitFor();

function assertNoPageErrors(page) {
  assert.deepEqual(page.errors.map(String), []);
}

test('an install from the card runs to "completed"; the installed page shows the stored record', async () => {
  const id = 'tolvik@1.0.0';
  const target = '/Applications/Adobe Photoshop 2025/Plug-ins/Qelmar';
  const stored = workspaceState({
    installed: [installedRecord('tolvik', { target_path: target })],
    downloads: [{ task_id: id, item_id: 'tolvik', status: 'completed', downloaded_bytes: 2097152, total_bytes: 2097152, error: null, updated_at_epoch: 1765800000 }],
  });
  const page = await openLive({
    workspace_state: { values: [{ value: workspaceState() }, { value: stored }] },
    start_install: {
      value: id,
      emitGapMs: null,
      emits: [
        taskUpdate(id, { status: 'queued' }),
        taskUpdate(id, { status: 'downloading', downloaded_bytes: 1048576 }),
        taskUpdate(id, { status: 'waiting_for_installer', downloaded_bytes: 2097152, target_path: '/Applications/Adobe Photoshop 2025/Plug-ins' }),
        taskUpdate(id, { status: 'completed', downloaded_bytes: 2097152, target_path: target }),
      ],
    },
  });
  await page.click('.featured-grid .resource-card:has-text("Qelmar ps插件端") [data-action="start-install"]');
  assert.equal(await page.locator('.context-line strong').textContent(), '下载');
  await toast(page, '安装任务已开始');
  const row = page.locator('.task-row');
  const next = () => page.evaluate(() => window.__emitNext());
  assert.equal(await row.locator('.task-name').textContent(), 'Qelmar ps插件端');
  assert.equal(await row.locator('.task-line').textContent(), 'Photoshop · v1.0.0');
  assert.equal(await row.locator('.badge').textContent(), '排队中');
  assert.equal(await row.locator('.task-percent').textContent(), '0%');
  await next(); // queued
  await next();
  await row.locator('.badge', { hasText: '正在下载' }).waitFor();
  assert.equal(await row.locator('.task-percent').textContent(), '50%');
  assert.equal(await row.locator('.task-bytes').textContent(), '1.0 MB / 2.0 MB');
  assert.equal(await row.locator('[role="progressbar"]').getAttribute('aria-valuenow'), '50');
  assert.equal(await statusText(page), '1 个任务正在处理');
  await next();
  await row.locator('.badge', { hasText: '等待系统安装器' }).waitFor();
  assert.equal(await row.locator('.task-message').textContent(), '系统安装器已打开，请按提示输入 Mac 密码完成安装');
  await page.screenshot({ path: join(artifactsDir, 'downloads-running-1440x900.png') });

  assert.equal(await next(), 0);
  await toast(page, 'Qelmar ps插件端 已安装');
  await row.locator('.badge', { hasText: '已完成' }).waitFor();
  assert.equal(await row.locator('.task-percent').textContent(), '100%');
  assert.equal(await row.locator('.task-message').textContent(), '已完成完整性校验并写入安装记录');
  await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.command === 'workspace_state').length === 2);
  assert.equal(await page.locator('.task-row').count(), 1);

  const [start] = await calls(page, 'start_install');
  assert.deepEqual(start.args, { item: ITEMS[0] });

  await page.click('[data-nav="installed"]');
  const installed = page.locator('.installed-row');
  assert.equal(await installed.count(), 1);
  assert.equal(await installed.locator('.installed-name').textContent(), 'Qelmar ps插件端');
  assert.equal(await installed.locator('.badge').textContent(), '已安装');
  assert.equal(await installed.locator('.installed-line').textContent(), 'Photoshop · Qelmar');
  assert.equal(await installed.locator('.installed-version').textContent(), `v1.0.0 · ${target}`);
  assert.equal(await page.locator('[data-nav="installed"] .nav-count').textContent(), '1');
  await page.screenshot({ path: join(artifactsDir, 'installed-1440x900.png') });

  await page.click('[data-nav="discover"]');
  const card = page.locator('.featured-grid .resource-card', { hasText: 'Qelmar ps插件端' });
  assert.equal(await card.locator('.badge').textContent(), '已安装');
  assert.equal(await card.locator('.button-primary').textContent(), '重新安装');
  assertNoPageErrors(page);
});

test('one install at a time; a failed install shows its error and "重试安装" starts it again', async () => {
  const id = 'su-one@1.0.0';
  const page = await openLive({
    start_install: { value: id, emits: [taskUpdate(id, { status: 'queued' }), taskUpdate(id, { status: 'downloading', downloaded_bytes: 65536 })] },
  });
  await page.click('.catalog-grid .resource-card:has-text("SU One") [data-action="start-install"]');
  await page.locator('.task-row .badge', { hasText: '正在下载' }).waitFor();

  // Another item, while the first runs: refused on the page, nothing sent.
  await page.click('[data-nav="discover"]');
  await page.click('.featured-grid .resource-card:has-text("Qelmar ps插件端") [data-action="start-install"]');
  await toast(page, '已有安装任务正在处理');
  assert.equal((await calls(page, 'start_install')).length, 1);
  const su = page.locator('.catalog-grid .resource-card', { hasText: 'SU One' });
  assert.equal(await su.locator('.button-primary').textContent(), '正在下载');
  assert.equal(await su.locator('.button-primary').isDisabled(), true);

  const error = 'download failed: sha256 mismatch (expected aaaa, got bbbb)';
  await page.evaluate(
    ([update]) => window.__emit('install-task-updated', update),
    [taskUpdate(id, { status: 'failed', total_bytes: 2097152, error })],
  );
  await toast(page, `安装失败：${error}`);
  assert.equal(await statusText(page), error);
  assert.equal(await su.locator('.badge').textContent(), '上次失败');

  await page.click('[data-nav="downloads"]');
  const row = page.locator('.task-row');
  assert.equal(await row.locator('.badge').textContent(), '失败');
  assert.equal(await row.locator('.task-message').textContent(), error);
  assert.equal(await row.locator('.task-percent').textContent(), '0%');
  await page.screenshot({ path: join(artifactsDir, 'downloads-failed-1440x900.png') });

  await page.evaluate(() => window.__setAnswer('start_install', { error: 'Not found: no SketchUp installation' }));
  await row.locator('[data-action="retry-install"]').click();
  await toast(page, '无法开始安装：Not found: no SketchUp installation');
  assert.equal(await statusText(page), 'Not found: no SketchUp installation');
  const starts = await calls(page, 'start_install');
  assert.equal(starts.length, 2);
  assert.equal(starts[1].args.item.id, 'su-one');

  // The busy mark was cleared by the refused start: a new start goes through.
  await page.evaluate((taskId) => window.__setAnswer('start_install', { value: taskId }), id);
  await row.locator('[data-action="retry-install"]').click();
  await toast(page, '安装任务已开始');
  assert.equal((await calls(page, 'start_install')).length, 3);
  assertNoPageErrors(page);
});

test('page refusals: 3ds Max on macOS and coming-soon items never reach the bridge', async () => {
  const page = await openLive({ start_install: { value: 'x@1' } });
  const max = page.locator('.catalog-grid .resource-card', { hasText: 'Max One' }).locator('[data-action="start-install"]');
  const soon = page.locator('.catalog-grid .resource-card', { hasText: 'Soon' }).locator('[data-action="start-install"]');
  assert.equal(await max.isDisabled(), true);
  assert.equal(await soon.isDisabled(), true);
  // Even a button that is pressed anyway (say, from a render that is already stale) is refused.
  for (const [button, text] of [
    [max, '3ds Max 插件仅支持 Windows，macOS 无法安装'],
    [soon, 'Qelmar桌面端即将上线，敬请期待'],
  ]) {
    await button.evaluate((el) => {
      el.disabled = false;
      el.click();
    });
    await toast(page, text);
  }
  assert.equal((await calls(page, 'start_install')).length, 0);
  assert.equal(await page.locator('.context-line').count(), 0, 'the page stays on discover');
  assertNoPageErrors(page);
});

test('uninstall from the installed page applies the answered workspace', async () => {
  const before = workspaceState({ installed: [installedRecord('tolvik', { version: '0.9.0' }), installedRecord('su-one', { target_path: '/Plugins/su-one' })] });
  const afterUninstall = workspaceState({ installed: [installedRecord('su-one', { target_path: '/Plugins/su-one' })] });
  const page = await openLive({
    workspace_state: { value: before },
    uninstall_item: { values: [{ value: afterUninstall }, { error: 'Permission denied (os error 13)' }] },
  });
  await page.click('[data-nav="installed"]');
  const first = page.locator('.installed-row').first();
  assert.equal(await first.locator('.badge').textContent(), '有更新');
  assert.equal(await first.locator('.installed-version').textContent(), 'v0.9.0 → v1.0.0 · /Applications/Adobe Photoshop 2025/Plug-ins/tolvik');
  await first.locator('[data-action="uninstall-item"]').click();
  await toast(page, '项目已卸载');
  assert.deepEqual((await calls(page, 'uninstall_item')).map((c) => c.args), [{ itemId: 'tolvik' }]);
  assert.deepEqual(await page.locator('.installed-name').allTextContents(), ['SU One']);
  assert.equal(await page.locator('.section-count').textContent(), '1个已安装');

  await page.locator('[data-action="uninstall-item"]').click();
  const text = '卸载失败：没有权限写入安装目标目录，请关闭当前程序，右键最新版本程序选择“以管理员身份运行”，再点击“重试安装”。';
  await toast(page, text);
  assert.equal(await statusText(page), text);
  assert.deepEqual(await page.locator('.installed-name').allTextContents(), ['SU One'], 'a failure keeps the list');
  assertNoPageErrors(page);
});

test('settings page: client update row, targets and storage paths', async () => {
  const page = await openLive({});
  await page.click('[data-nav="settings"]');
  const rows = page.locator('.page-settings > .setting-list > .setting-row');
  // The update check at start-up finds the client current.
  await rows.first().locator('.badge', { hasText: '已是最新' }).waitFor();
  await page.locator('[data-row="setting:存储空间"] .setting-text', { hasText: '5.0 MB' }).waitFor();
  await page.locator('[data-row="setting:下载镜像"] .setting-text', { hasText: 'https://cache.lan/q' }).waitFor();
  const read = async (i) => [
    await rows.nth(i).locator('.setting-title').textContent(),
    await rows.nth(i).locator('.setting-text').textContent(),
    await rows.nth(i).locator('.badge').textContent(),
  ];
  const all = [];
  // Every row with a badge; "导入离线包" has a field and a button instead.
  for (let i = 0; i < (await rows.count()) - 1; i += 1) all.push(await read(i));
  assert.equal(await rows.last().locator('.setting-title').textContent(), '导入离线包');
  assert.deepEqual(all, [
    ['客户端更新', '当前版本 v0.1.5 · 启动时自动检查，也可以随时手动检查。', '已是最新'],
    ['Photoshop 目标', 'Photoshop 2025 · /Applications/Adobe Photoshop 2025', '可用'],
    ['插件安装目录', '/Applications/Adobe Photoshop 2025/Plug-ins', '自动'],
    ['SketchUp 目标', 'SketchUp 2024 · /Applications/SketchUp 2024', '可用'],
    ['SketchUp 插件目录', '/Users/me/Library/Application Support/SketchUp 2024/SketchUp/Plugins', '自动'],
    ['3ds Max 目标', '3ds Max 仅支持 Windows', '不支持'],
    ['3ds Max 脚本目录', 'macOS 没有可用的 3ds Max 脚本目录', '自动'],
    ['素材目录', '/Users/me/Library/Application Support/com.varnel/assets', '应用数据'],
    ['任务数据库', '/Users/me/Library/Application Support/com.varnel/state.sqlite', 'SQLite'],
    ['目录来源', '内置插件目录 · Qelmar版本源已同步', '当前目录'],
    ['存储空间', '5.0 MB', '应用数据'],
    ['下载镜像', 'https://cache.lan/q', '1 个'],
    ['离线模式', '开启后不连接网络：目录来自缓存或导入的离线包，安装包来自下载缓存和本地镜像。', '未开启'],
  ]);
  await page.screenshot({ path: join(artifactsDir, 'settings-1440x900.png') });
  await page.setViewportSize({ width: 600, height: 800 });
  await page.screenshot({ path: join(artifactsDir, 'settings-600x800.png') });
  assertNoPageErrors(page);
});

test('preview mode simulates an install up to the installed page', async () => {
  const page = await harness.newPage();
  await page.goto(`${harness.url}/`);
  await toast(page, '已切换到内置预览数据');
  await page.click('.catalog-grid .resource-card:has-text("Qelmar全景导出器") [data-action="start-install"]');
  const row = page.locator('.task-row');
  await row.locator('.badge', { hasText: '正在下载' }).waitFor();
  await toast(page, 'Qelmar全景导出器 已安装');
  assert.equal(await row.locator('.task-percent').textContent(), '100%');
  await page.click('[data-nav="installed"]');
  assert.equal(
    await page.locator('.installed-version').textContent(),
    'v1.0.0 · 预览模式 / SketchUp 2021 / Plugins',
  );
  await page.locator('[data-action="uninstall-item"]').click();
  await toast(page, '项目已卸载');
  assert.equal(await page.locator('.empty-state h2').textContent(), '还没有安装项目');
  assertNoPageErrors(page);
});

test('progress events keep the search field and its caret while the user types', async () => {
  const id = 'su-one@1.0.0';
  const page = await openLive({});
  await page.click('#catalog-search');
  await page.keyboard.type('SU');
  await page.keyboard.press('ArrowLeft');
  await page.evaluate((taskId) => {
    const [itemId, version] = taskId.split('@');
    const base = { task_id: taskId, item_id: itemId, version, total_bytes: 65536000, error: null, target_path: null };
    window.__emit('install-task-updated', { ...base, status: 'queued', downloaded_bytes: 0 });
    for (let block = 1; block <= 1000; block += 1) {
      window.__emit('install-task-updated', { ...base, status: 'downloading', downloaded_bytes: block * 65536 });
    }
  }, id);
  const card = page.locator('.catalog-grid .resource-card', { hasText: 'SU One' });
  await card.locator('.badge', { hasText: '正在下载' }).waitFor();
  const field = await page.evaluate(() => {
    const el = document.activeElement;
    return { id: el.id, value: el.value, caret: el.selectionStart };
  });
  assert.deepEqual(field, { id: 'catalog-search', value: 'SU', caret: 1 });
  await page.keyboard.type('x');
  assert.equal(await page.inputValue('#catalog-search'), 'SxU');
  await page.click('[data-nav="downloads"]');
  assert.equal(await page.locator('.task-percent').textContent(), '100%');
  assert.equal(await page.locator('.task-bytes').textContent(), '63 MB / 63 MB');
  assertNoPageErrors(page);
});

test('a running SketchUp: the choice is reachable by keyboard, Escape cancels, "SketchUp 退出后安装" starts once it quits', async () => {
  const id = 'su-one@1.0.0';
  const page = await openLive({
    host_running: { value: { host: 'SketchUp', name: 'SketchUp 2024' } },
    start_install: { value: id, emits: [taskUpdate(id, { status: 'queued' })] },
  });
  const install = '.catalog-grid .resource-card:has-text("SU One") [data-action="start-install"]';
  await page.click(install);
  const choice = page.locator('.host-choice[role="alertdialog"]');
  await choice.waitFor();
  assert.equal(await choice.locator('p').textContent(), 'SketchUp 2024 正在运行。现在安装将在重启 SketchUp 后生效。');
  assert.deepEqual(await choice.locator('button').allTextContents(), ['现在安装', 'SketchUp 退出后安装', '取消']);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), '现在安装');
  await page.keyboard.press('Escape');
  await choice.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.itemId), 'su-one');

  await page.click(install);
  await choice.waitFor();
  // The choice has a row of its own: a pointer reaches its buttons, the main area lies below.
  const reachable = await page.evaluate(() => {
    const later = document.querySelector('[data-action="host-choice-later"]');
    const box = later.getBoundingClientRect();
    return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest('button') === later;
  });
  assert.equal(reachable, true);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter'); // "SketchUp 退出后安装"
  const row = page.locator('.task-row');
  await row.locator('.badge', { hasText: '等待 SketchUp 退出' }).waitFor();
  assert.equal(await row.locator('.task-message').textContent(), 'SketchUp 退出后将自动开始安装');
  assert.equal((await calls(page, 'start_install')).length, 0);
  await page.screenshot({ path: join(artifactsDir, 'downloads-waiting-for-host-1440x900.png') });

  // The host quits: the install starts by itself within two seconds.
  const quit = Date.now();
  await page.evaluate(() => window.__setAnswer('host_running', { value: null }));
  await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.command === 'start_install'), null, { timeout: 2000 });
  assert.ok(Date.now() - quit <= 2000);
  await row.locator('.badge', { hasText: '排队中' }).waitFor();
  assertNoPageErrors(page);
});
