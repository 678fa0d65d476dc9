import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { createApp } from '../../src/app.js';
import { installDom } from './dom.mjs';
import { startApp } from './fake-bridge.mjs';
import { hostList } from './hosts.mjs';

let dom;
beforeEach(() => {
  dom = installDom();
});
afterEach(() => dom.close());

const NOW = 1_700_000_000_000;
const tick = () => new Promise((r) => setImmediate(r));

const item = (id, fields = {}) => ({
  id, name: `Name ${id}`, kind: 'plugin', format: 'zip_directory', host: 'photoshop', delivery: 'direct',
  version: '1.0.0', sha256: 'a'.repeat(64), size_bytes: 1000, install_name: `${id}-dir`, external_url: null,
  coming_soon: false, latest_manifest_url: null, latest_release: null,
  ...fields,
});

const ITEMS = [
  item('ps'),
  item('other', { kind: 'asset', format: 'zip_asset' }),
  item('max', { host: '3dsmax' }),
  item('soon', { coming_soon: true }),
  item('cloud', { kind: 'asset', delivery: 'external', external_url: 'https://pan.example/s/1' }),
];

const workspace = (fields = {}) => ({ installed: [], downloads: [], asset_dir: '/d/assets', state_path: '/d/state.sqlite', ...fields });

function payload(items = ITEMS, sketchup = []) {
  return {
    catalog: { schema_version: 1, preview_urls: {}, items },
    hosts: hostList({
      photoshop: [{ year: 2025, path: '/ps', executable: '/ps/x', plugins_path: '/ps/Plug-ins' }],
      sketchup,
      max: [{ year: 2025, path: '/max', executable: '/max/x', scripts_path: '/max/scripts' }],
    }),
    platform: 'macos',
    source: 'src',
  };
}

const liveApp = (answers) => startApp(dom, { bootstrap: payload(), workspace_state: workspace(), ...answers }, { now: () => NOW });

// Presses the action button of an item the way the user does: through the rendered markup.
function press(action, id) {
  const el = dom.document.querySelector(`[data-action="${action}"][data-item-id="${id}"]`);
  assert.ok(el, `a ${action} button for ${id}`);
  el.click();
}

const update = (fields) => ({
  task_id: 'ps@1.0.0', item_id: 'ps', version: '1.0.0', status: 'queued',
  downloaded_bytes: 0, total_bytes: 1000, error: null, target_path: null, ...fields,
});

test('an install from the card runs through the task list to the installed page', async () => {
  let installed = [];
  const { app, bridge } = await liveApp({
    start_install: 'ps@1.0.0',
    workspace_state: () => workspace({ installed }),
  });
  press('start-install', 'ps');
  await tick(); // the question whether the item's host runs (here: the bridge does not know it)
  assert.equal(app.state.view, 'downloads');
  assert.equal(app.state.busyItemId, 'ps');
  await tick();
  assert.deepEqual(bridge.calls.find(([c]) => c === 'start_install')[1], { item: ITEMS[0] });
  assert.deepEqual(app.state.downloads, [
    { task_id: 'ps@1.0.0', item_id: 'ps', status: 'queued', downloaded_bytes: 0, total_bytes: 1000, error: null, updated_at_epoch: NOW / 1000 },
  ]);
  assert.equal(app.state.toast, '安装任务已开始');
  assert.equal(dom.document.querySelector('.task-row .badge').textContent, '排队中');

  // While it runs, no other install starts, not even of another item.
  const before = bridge.calls.length;
  app.state.view = 'discover';
  app.render();
  press('start-install', 'other');
  assert.equal(app.state.toast, '已有安装任务正在处理');
  assert.equal(bridge.calls.length, before);

  bridge.emit(update({ status: 'downloading', downloaded_bytes: 500 }));
  app.state.view = 'downloads';
  app.render();
  assert.equal(dom.document.querySelector('.task-percent').textContent, '50%');
  assert.equal(dom.document.querySelector('.progress').getAttribute('aria-valuenow'), '50');
  bridge.emit(update({ status: 'installing', downloaded_bytes: 1000, target_path: '/ps/Plug-ins' }));
  assert.equal(app.state.busyItemId, 'ps', 'only completed or failed ends the busy mark');

  installed = [{ item_id: 'ps', kind: 'plugin', version: '1.0.0', target_path: '/ps/Plug-ins/ps-dir', backup_path: null, installed_paths: [], backup_entries: [], installed_at_epoch: 9 }];
  bridge.emit(update({ status: 'completed', downloaded_bytes: 1000, target_path: '/ps/Plug-ins/ps-dir' }));
  assert.equal(app.state.busyItemId, null);
  assert.equal(app.state.installed[0].installed_at_epoch, NOW / 1000, 'the page record stands until the refresh');
  assert.equal(app.state.toast, 'Name ps 已安装');
  assert.equal(dom.document.querySelector('.task-message').textContent, '已完成完整性校验并写入安装记录');
  await tick();
  assert.equal(bridge.commands().filter((c) => c === 'workspace_state').length, 2, 'the workspace is reloaded');
  assert.equal(app.state.installed[0].installed_at_epoch, 9, 'the stored record replaces the page record');
  assert.equal(app.state.downloads.length, 0, 'the stored task list replaces the page list');
  // An install that kept the user's own files aside says where, as the uninstall does.
  bridge.emit(update({ status: 'completed', downloaded_bytes: 1000, target_path: '/ps/Plug-ins/ps-dir', notice: '已保留你添加的文件：/ps/Plug-ins/ps-dir.kept-1/mine.txt' }));
  assert.equal(app.state.toast, 'Name ps 已安装。已保留你添加的文件：/ps/Plug-ins/ps-dir.kept-1/mine.txt');
});

test('an event that comes before the answer of start_install leaves one row', async () => {
  let bridge;
  ({ bridge } = await liveApp({
    start_install: () => {
      bridge.emit(update({ status: 'downloading', downloaded_bytes: 10 }));
      return 'ps@1.0.0';
    },
  }));
  press('start-install', 'ps');
  await tick();
  const rows = dom.document.querySelectorAll('.task-row');
  assert.equal(rows.length, 1);
  assert.equal(rows[0].querySelector('.badge').textContent, '正在下载');
});

test('a refused start clears the busy mark; a failed task shows its error and offers a retry', async () => {
  const permission = '没有权限写入安装目标目录：/x。Photoshop 插件会通过 macOS 系统安装器申请权限，请重新开始安装并在系统安装器中输入 Mac 密码。';
  let answer = new Error('当前为内置演示目录，尚未配置可下载包');
  const { app, bridge } = await liveApp({ start_install: () => answer });
  press('start-install', 'ps');
  await tick();
  assert.equal(app.state.busyItemId, null);
  assert.equal(app.state.toast, '无法开始安装：当前为内置演示目录，尚未配置可下载包');
  assert.equal(dom.document.querySelector('.status-text').textContent, '当前为内置演示目录，尚未配置可下载包');
  assert.equal(app.state.downloads.length, 0);

  answer = 'ps@1.0.0';
  app.state.view = 'discover';
  app.render();
  press('start-install', 'ps');
  await tick();
  bridge.emit(update({ status: 'failed', error: permission }));
  assert.equal(app.state.busyItemId, null);
  assert.equal(app.state.toast, `安装失败：${permission}`, 'a text that only names permission stays as the shell wrote it');
  assert.equal(dom.document.querySelector('.task-message').textContent, permission);
  assert.equal(dom.document.querySelector('.task-row .badge').textContent, '失败');

  bridge.emit(update({ status: 'failed', error: null }));
  assert.equal(app.state.toast, '安装失败：安装任务失败');
  bridge.emit(update({ status: 'failed', error: 'Permission denied (os error 13)' }));
  assert.match(dom.document.querySelector('.status-text').textContent, /^没有权限写入安装目标目录，请关闭当前程序/);

  press('retry-install', 'ps');
  await tick();
  assert.equal(bridge.commands().filter((c) => c === 'start_install').length, 3);
  assert.equal(app.state.toast, '安装任务已开始');
  assert.equal(dom.document.querySelectorAll('.task-row').length, 1, 'the retry reuses the task row');
});

test('page refusals: 3ds Max on macOS, coming soon, cloud-drive items, unknown items', async () => {
  const { app, bridge } = await liveApp({ open_external_url: null });
  // The buttons of these items are disabled on the page; the action itself refuses as well.
  const start = (id) => {
    const button = dom.document.createElement('button');
    button.dataset.itemId = id;
    app.runAction('start-install', button);
  };
  const cases = [
    ['max', '3ds Max 插件仅支持 Windows，macOS 无法安装'],
    ['soon', 'Qelmar桌面端即将上线，敬请期待'],
  ];
  for (const [id, toast] of cases) {
    start(id);
    assert.equal(app.state.toast, toast);
    assert.equal(app.state.busyItemId, null);
    assert.equal(app.state.view, 'discover');
  }
  start('gone');
  start('cloud');
  await tick();
  assert.deepEqual(bridge.commands().slice(2), ['open_external_url'], 'only the cloud-drive link is opened');
  assert.deepEqual(bridge.calls.at(-1)[1], { url: 'https://pan.example/s/1' });
  assert.equal(app.state.toast, '已打开网盘分享页');
  assert.equal(app.state.busyItemId, null);
});

test('uninstall applies the answered workspace; a failure keeps the lists', async () => {
  const record = (id) => ({ item_id: id, kind: 'plugin', version: '0.9.0', target_path: `/ps/Plug-ins/${id}`, backup_path: null, installed_paths: [], backup_entries: [], installed_at_epoch: 1 });
  let answer = workspace({ installed: [record('other')] });
  const { app, bridge } = await liveApp({
    workspace_state: workspace({ installed: [record('ps'), record('other')] }),
    uninstall_item: () => answer,
  });
  app.state.view = 'installed';
  app.render();
  assert.equal(dom.document.querySelector('.installed-row .badge').textContent, '有更新');
  assert.equal(dom.document.querySelector('.installed-version').textContent, 'v0.9.0 → v1.0.0 · /ps/Plug-ins/ps');
  press('uninstall-item', 'ps');
  await tick();
  // First the question whether the item's host runs (the bridge does not know), then the change.
  assert.deepEqual(bridge.calls.slice(-2), [['host_running', { itemId: 'ps' }], ['uninstall_item', { itemId: 'ps' }]]);
  assert.deepEqual(app.state.installed.map((r) => r.item_id), ['other']);
  assert.equal(app.state.toast, '项目已卸载');
  assert.equal(dom.document.querySelectorAll('.installed-row').length, 1);

  answer = new Error('permission denied: /ps/Plug-ins/other');
  app.state.view = 'settings';
  press('uninstall-item', 'other');
  await tick();
  assert.match(app.state.error, /^卸载失败：没有权限写入安装目标目录/);
  assert.equal(app.state.toast, app.state.error);
  assert.equal(app.state.installed.length, 1);

  const calls = bridge.calls.length;
  app.runAction('uninstall-item', dom.document.createElement('button'));
  assert.equal(bridge.calls.length, calls, 'no item id, no call');
});

test('preview mode simulates an install: seven steps, installing, completed 420 ms later', async (t) => {
  const app = createApp(dom.root, { now: () => NOW });
  await app.start();
  assert.equal(app.state.previewMode, true);
  t.mock.timers.enable({ apis: ['setInterval', 'setTimeout'] });
  app.state.catalog.items[2].size_bytes = 7_000_000; // the SketchUp panorama exporter
  press('start-install', 'su-panorama-exporter');
  const row = () => app.state.downloads[0];
  assert.equal(row().task_id, 'su-panorama-exporter@1.0.0');
  assert.equal(row().status, 'queued');
  for (let step = 1; step <= 6; step += 1) {
    t.mock.timers.tick(360);
    assert.deepEqual([row().status, row().downloaded_bytes], ['downloading', step * 1_000_000]);
  }
  t.mock.timers.tick(360);
  assert.deepEqual([row().status, row().downloaded_bytes], ['installing', 7_000_000]);
  t.mock.timers.tick(419);
  assert.equal(row().status, 'installing');
  t.mock.timers.tick(1);
  assert.equal(row().status, 'completed');
  assert.equal(app.state.downloads.length, 1);
  assert.equal(app.state.installed[0].target_path, '预览模式 / SketchUp 2021 / Plugins');
  assert.equal(app.state.busyItemId, null);
  assert.equal(app.state.toast, 'Qelmar全景导出器 已安装');

  // Uninstalling in preview mode drops the record without a native call.
  app.state.view = 'installed';
  app.render();
  press('uninstall-item', 'su-panorama-exporter');
  assert.equal(app.state.installed.length, 0);
  assert.equal(app.state.toast, '项目已卸载');
});

test('a burst of download progress renders once, with the last counts', async () => {
  const { app, bridge } = await liveApp({});
  app.state.view = 'downloads';
  app.render();
  const shell = dom.root.firstElementChild;
  for (let block = 1; block <= 500; block += 1) {
    bridge.emit(update({ status: 'downloading', downloaded_bytes: block * 2, total_bytes: 1000 }));
  }
  assert.equal(dom.root.firstElementChild, shell, 'no render per block');
  assert.equal(app.state.downloads[0].downloaded_bytes, 1000);
  await new Promise((r) => dom.window.requestAnimationFrame(() => setImmediate(r)));
  assert.notEqual(dom.root.firstElementChild, shell);
  assert.equal(dom.document.querySelector('.task-percent').textContent, '100%');
  assert.equal(dom.document.querySelectorAll('.task-row').length, 1);
});

test('preview mode: "取消" stops the simulated install; a reinstall can be restored to the version it replaced', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const app = createApp(dom.root, { now: () => NOW });
  app.state.previewMode = true;
  app.state.loading = false;
  app.render();
  press('start-install', 'su-panorama-exporter');
  t.mock.timers.tick(360);
  const taskId = 'su-panorama-exporter@1.0.0';
  assert.equal(app.state.downloads[0].status, 'downloading');
  dom.document.querySelector(`[data-action="cancel-install"][data-task-id="${taskId}"]`).click();
  assert.deepEqual([app.state.downloads[0].status, app.state.downloads[0].error, app.state.busyItemId], ['cancelled', '安装已取消', null]);
  t.mock.timers.tick(5000);
  assert.equal(app.state.downloads[0].status, 'cancelled', 'the simulation stopped');
  assert.equal(dom.document.querySelector('.task-row [data-action="retry-install"]').textContent, '重新开始');

  app.state.installed = [{ item_id: 'su-panorama-exporter', kind: 'plugin', version: '0.9.0', target_path: '/p' }];
  dom.document.querySelector('.task-row [data-action="retry-install"]').click();
  t.mock.timers.tick(360 * 7);
  t.mock.timers.tick(420);
  assert.deepEqual([app.state.installed[0].version, app.state.installed[0].previous_version], ['1.0.0', '0.9.0']);
  app.state.view = 'installed';
  app.render();
  press('restore-previous', 'su-panorama-exporter');
  await tick();
  assert.deepEqual([app.state.installed[0].version, app.state.toast], ['0.9.0', '已恢复到上一版本']);
});

const SKETCHUP_2024 = { year: 2024, path: '/su.app', executable: '/su.app/x', plugins_path: '/su/Plugins' };

test('a running host: the user installs now, waits for it to quit, or cancels', async (t) => {
  let running = { host: 'SketchUp', name: 'SketchUp 2024' };
  const su = item('su', { host: 'sketchup', format: 'rbz_plugin' });
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app, bridge } = await liveApp({
    bootstrap: payload([...ITEMS, su], [SKETCHUP_2024]),
    host_running: () => running,
    start_install: 'su@1.0.0',
  });
  const choice = () => dom.document.querySelector('.host-choice');
  const started = () => bridge.commands().filter((c) => c === 'start_install').length;

  // Escape is "取消": nothing starts and the focus goes back to the install button.
  press('start-install', 'su');
  await tick();
  assert.equal(choice().querySelector('p').textContent, 'SketchUp 2024 正在运行。现在安装将在重启 SketchUp 后生效。');
  assert.equal(dom.document.activeElement?.id, 'host-choice-now');
  dom.window.dispatchEvent(new dom.window.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.equal(choice(), null);
  assert.equal(dom.document.activeElement?.dataset.itemId, 'su');
  assert.deepEqual(bridge.calls.find(([c]) => c === 'host_running')[1], { item: su });

  // "SketchUp 退出后安装": a waiting row that starts the install once the host has quit.
  press('start-install', 'su');
  await tick();
  dom.document.querySelector('[data-action="host-choice-later"]').click();
  assert.equal(app.state.view, 'downloads');
  assert.equal(dom.document.querySelector('.task-row .badge').textContent, '等待 SketchUp 退出');
  assert.ok(dom.document.querySelector('.task-row [data-action="cancel-install"]'));
  t.mock.timers.tick(1000);
  await tick();
  assert.equal(started(), 0);
  running = null;
  t.mock.timers.tick(1000);
  await tick();
  await tick();
  assert.equal(started(), 1);
  assert.equal(app.state.downloads.filter((row) => row.task_id === 'su@1.0.0').length, 1);
  assert.equal(app.state.downloads[0].status, 'queued');

  // "现在安装": the install starts at once and its end says when it takes effect.
  bridge.emit({ task_id: 'su@1.0.0', item_id: 'su', version: '1.0.0', status: 'cancelled', downloaded_bytes: 0, total_bytes: 1000, error: '安装已取消', target_path: null });
  running = { host: 'SketchUp', name: 'SketchUp 2024' };
  app.state.view = 'discover';
  app.render();
  press('start-install', 'su');
  await tick();
  dom.document.querySelector('[data-action="host-choice-now"]').click();
  await tick();
  assert.equal(started(), 2);
  bridge.emit({ task_id: 'su@1.0.0', item_id: 'su', version: '1.0.0', status: 'completed', downloaded_bytes: 1000, total_bytes: 1000, error: null, target_path: '/su/Plugins' });
  assert.equal(app.state.toast, 'Name su 已安装，重启 SketchUp 后生效');
  app.state.view = 'installed';
  app.render();
  assert.equal(dom.document.querySelector('.installed-restart').textContent, '重启 SketchUp 后生效');
});

test('a waiting install that is cancelled never starts', async (t) => {
  const su = item('su', { host: 'sketchup', format: 'rbz_plugin' });
  let asked = 0;
  const { app, bridge } = await liveApp({
    bootstrap: payload([...ITEMS, su], [SKETCHUP_2024]),
    host_running: () => {
      asked += 1;
      return asked === 1 ? { host: 'SketchUp', name: 'SketchUp 2024' } : null;
    },
    start_install: 'su@1.0.0',
  });
  t.mock.timers.enable({ apis: ['setTimeout'] });
  press('start-install', 'su');
  await tick();
  dom.document.querySelector('[data-action="host-choice-later"]').click();
  dom.document.querySelector('.task-row [data-action="cancel-install"]').click();
  assert.equal(app.state.downloads[0].status, 'cancelled');
  t.mock.timers.tick(5000);
  await tick();
  assert.equal(bridge.commands().includes('start_install'), false);
  assert.equal(asked, 1);
});

const RUNNING_HOST_CHANGES = [
  { action: 'uninstall-item', command: 'uninstall_item', verb: '卸载', done: '项目已卸载，重启 SketchUp 后生效' },
  { action: 'restore-previous', command: 'restore_previous', verb: '恢复', done: '已恢复到上一版本，重启 SketchUp 后生效' },
];

for (const c of RUNNING_HOST_CHANGES) {
  test(`${c.command} while the host runs: "现在${c.verb}" goes on and says when it takes effect, "取消" sends nothing`, async () => {
    const record = { item_id: 'su', kind: 'plugin', version: '1.0.0', previous_version: '0.9.0', restore_available: true, target_path: '/su/Plugins', installed_paths: [], backup_entries: [], installed_at_epoch: 1 };
    const su = item('su', { host: 'sketchup', format: 'rbz_plugin' });
    const { app, bridge } = await liveApp({
      bootstrap: payload([...ITEMS, su], [SKETCHUP_2024]),
      workspace_state: workspace({ installed: [record] }),
      host_running: ({ itemId }) => (itemId === 'su' ? { host: 'SketchUp', name: 'SketchUp 2024' } : null),
      [c.command]: workspace({ installed: [] }),
    });
    app.state.view = 'installed';
    app.render();
    const sent = () => bridge.commands().filter((command) => command === c.command).length;

    press(c.action, 'su');
    await tick();
    const choice = dom.document.querySelector('.host-choice');
    assert.equal(choice.querySelector('p').textContent, `SketchUp 2024 正在运行。现在${c.verb}将在重启 SketchUp 后生效。`);
    assert.deepEqual([...choice.querySelectorAll('button')].map((b) => b.textContent), [`现在${c.verb}`, '取消']);
    dom.document.querySelector('[data-action="host-choice-cancel"]').click();
    assert.equal(dom.document.querySelector('.host-choice'), null);
    assert.equal(dom.document.activeElement?.dataset.action, c.action);
    assert.equal(sent(), 0);

    press(c.action, 'su');
    await tick();
    dom.document.querySelector('[data-action="host-choice-now"]').click();
    await tick();
    assert.equal(sent(), 1);
    assert.equal(app.state.toast, c.done);
  });
}

test('a held item shows its kept version and the toggle holds and releases it', async () => {
  const record = { item_id: 'other', kind: 'asset', version: '0.9.0', target_path: '/d/assets/other' };
  let holds = [{ item_id: 'other', version: '0.9.0', held_at_epoch: 1 }];
  const { app, bridge } = await liveApp({
    workspace_state: workspace({ installed: [record] }),
    list_holds: () => holds,
    set_hold: (args) => {
      holds = args.hold ? [{ item_id: args.itemId, version: args.version, held_at_epoch: 2 }] : [];
      return holds;
    },
  });
  app.state.view = 'installed';
  app.render();
  const badge = () => dom.document.querySelector('[data-row="installed:other"] .badge').textContent;
  assert.equal(badge(), '已锁定 v0.9.0');
  press('toggle-hold', 'other');
  await tick();
  assert.deepEqual(bridge.calls.at(-1), ['set_hold', { itemId: 'other', hold: false, version: '0.9.0' }]);
  assert.equal(badge(), '有更新');
  assert.equal(app.state.toast, '已解除锁定');
  press('toggle-hold', 'other');
  await tick();
  assert.equal(badge(), '已锁定 v0.9.0');
  assert.equal(dom.document.querySelector('[data-action="toggle-hold"]').textContent, '解除锁定');
});

test('"全部更新" updates every unheld item one after another and ends with one summary', async () => {
  const settle = async () => {
    for (let i = 0; i < 10; i += 1) await tick();
  };
  const record = (id) => ({ item_id: id, kind: 'plugin', version: '0.9.0', target_path: `/ps/Plug-ins/${id}` });
  const installed = ['ps', 'ps2', 'other', 'max', 'soon'].map(record);
  const { app, bridge } = await liveApp({
    bootstrap: payload([...ITEMS, item('ps2')]),
    workspace_state: workspace({ installed }),
    list_holds: [{ item_id: 'other', version: '0.9.0', held_at_epoch: 1 }],
    host_running: ({ item: asked }) => (asked.id === 'max' ? { host: '3dsmax', name: '3ds Max 2025' } : null),
    start_install: ({ item: asked }) => `${asked.id}@1.0.0`,
  });
  app.state.view = 'installed';
  app.render();
  const button = () => dom.document.querySelector('[data-action="update-all"]');
  assert.equal(button().textContent, '全部更新');
  button().click();
  await settle();
  const started = () => bridge.calls.filter(([c]) => c === 'start_install').map(([, a]) => a.item.id);
  assert.deepEqual(started(), ['ps']); // one at a time
  assert.equal(app.state.sweeping, true);

  bridge.emit(update({ status: 'completed', downloaded_bytes: 1000, target_path: '/ps/Plug-ins/ps' }));
  await settle();
  assert.deepEqual(started(), ['ps', 'ps2']);
  // The held item is never started, the running host's item is left out without a question.
  bridge.emit(update({ task_id: 'ps2@1.0.0', item_id: 'ps2', status: 'failed', error: 'boom' }));
  await settle();
  assert.deepEqual(started(), ['ps', 'ps2']);
  assert.equal(app.state.hostChoice, null);
  assert.equal(app.state.sweeping, false);
  assert.equal(app.state.toast, '全部更新完成：已更新 1，已锁定 1，宿主运行中跳过 1，失败 2');
  assert.equal(app.state.toastTone, 'danger');

  // Nothing left to update but a held item: no button.
  app.state.installed = [record('other')];
  app.state.view = 'installed';
  app.render();
  assert.equal(button(), null);
});
