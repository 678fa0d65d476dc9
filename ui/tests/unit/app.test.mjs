import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { createApp } from '../../src/app.js';
import { LOADING_GRACE_MS } from '../../src/loader.js';
import { useTaskStatuses } from '../../src/helpers.js';
import { previewTaskStatuses } from '../../src/preview-data.js';
import { catalogItem as item } from './catalog.mjs';
import { installDom } from './dom.mjs';
import { installBridge as installFakeBridge } from './fake-bridge.mjs';
import { hostList } from './hosts.mjs';

let dom;
beforeEach(() => {
  dom = installDom();
});
afterEach(() => dom.close());

function installBridge(answers) {
  return installFakeBridge(dom.window, answers);
}

const payload = (items) => ({
  catalog: { schema_version: 1, preview_urls: {}, items },
  hosts: hostList({ photoshop: [{ year: 2025, path: '/ps', executable: '/ps/x', plugins_path: '/ps/p' }] }),
  platform: 'macos',
  source: 'src',
});

const status = () => dom.document.querySelector('.status-text').textContent;

test('preview mode opens links in a new window without opener or referrer', async () => {
  const opened = [];
  dom.window.open = (...args) => opened.push(args);
  const app = createApp(dom.root);
  await app.start();
  assert.equal(app.state.previewMode, true);
  assert.equal(app.state.appVersion, '0.1.1');
  const el = dom.document.createElement('button');
  el.dataset.itemId = 'tolvik';
  app.runAction('open-photoshop-download', el);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(opened.length, 1);
  assert.match(opened[0][0], /^https:\/\//);
  assert.deepEqual(opened[0].slice(1), ['_blank', 'noopener,noreferrer']);
  assert.equal(app.state.toast, '已打开 Photoshop 下载网盘');
});

test('a failed workspace refresh keeps the lists and reports the error; errors become friendly', async () => {
  let fail = false;
  installBridge({
    bootstrap: payload([item('a'), item('b')]),
    workspace_state: () =>
      fail
        ? new Error('database is locked')
        : {
            installed: [{ item_id: 'a', kind: 'plugin', version: '1.0.0', target_path: '/t' }],
            downloads: [{ task_id: 'b@1', item_id: 'b', status: 'failed', error: 'Permission denied (os error 13)' }],
            asset_dir: '/data/assets',
            state_path: '/data/state.sqlite',
          },
  });
  const app = createApp(dom.root);
  await app.start();
  assert.equal(app.state.appVersion, '0.1.1', 'a failed version query is ignored');
  assert.equal(status(), '目录已同步 · 2 个条目');
  assert.match(app.state.downloads[0].error, /^没有权限写入安装目标目录/);
  assert.equal(app.state.assetDir, '/data/assets');

  fail = true;
  await app.refreshWorkspace();
  assert.equal(status(), '读取任务状态失败：database is locked');
  assert.equal(app.state.installed.length, 1);
  assert.equal(app.state.downloads.length, 1);
});

test('an empty catalog leaves no item selected; a later load selects the first item again', async () => {
  let items = [];
  installBridge({ bootstrap: () => payload(items), workspace_state: { installed: [], downloads: [], asset_dir: 'a', state_path: 's' } });
  const app = createApp(dom.root);
  await app.start();
  assert.equal(app.state.selectedId, null);
  items = [item('x'), item('y')];
  app.state.selectedId = 'y';
  app.state.toast = null;
  await app.load(false);
  assert.equal(app.state.selectedId, 'x');
  assert.equal(app.state.toast, null, 'a load that is not forced shows no toast');
});

test('start-up sends its calls at once; the workspace is applied after the catalog, never after a failed one', async (t) => {
  for (const c of [{ name: 'catalog', fails: false }, { name: 'failed catalog', fails: true }]) {
    await t.test(c.name, async () => {
      const held = {};
      const sent = [];
      const answer = (command) => new Promise((resolve, reject) => (held[command] = { resolve, reject }));
      dom.window.qelmar = {
        invoke: (command) => {
          sent.push(command);
          return answer(command);
        },
        listen: () => Promise.resolve(() => {}),
        app: {
          getVersion: () => {
            sent.push('version');
            return answer('version');
          },
        },
      };
      const app = createApp(dom.root);
      const started = app.start();
      await new Promise((r) => setTimeout(r, 0));
      assert.deepEqual(sent, ['version', 'bootstrap', 'workspace_state'], 'nothing waits for an answer');
      assert.equal(app.state.loading, true);
      assert.equal(dom.root.innerHTML, '', 'no placeholder while the answer may still come at once');
      await new Promise((r) => setTimeout(r, LOADING_GRACE_MS + 20));
      assert.ok(dom.document.querySelector('.loading-rows'), 'a slow answer: the loading placeholder shows');
      // Answers in another order than asked: the workspace first.
      held.workspace_state.resolve({ installed: [{ item_id: 'a', kind: 'plugin', version: '1.0.0', target_path: '/t' }], downloads: [] });
      await new Promise((r) => setTimeout(r, 0));
      assert.deepEqual(app.state.installed, [], 'not before the catalog');
      held.version.resolve('0.1.5');
      if (c.fails) held.bootstrap.reject('no home');
      else held.bootstrap.resolve(payload([item('a')]));
      await new Promise((r) => setTimeout(r, 0));
      held.list_holds?.resolve([]); // asked once something is installed
      await started;
      assert.equal(app.state.appVersion, '0.1.5');
      assert.equal(app.state.loading, false);
      assert.deepEqual(app.state.installed.map((r) => r.item_id), c.fails ? [] : ['a']);
      assert.equal(status(), c.fails ? '桌面桥接加载失败：no home' : '目录已同步 · 1 个条目');
    });
  }
});

test('a start-up answer that comes at once is the first render: no placeholder, one rebuild with its toast', async () => {
  installBridge({ bootstrap: payload([item('a')]), workspace_state: { installed: [], downloads: [], asset_dir: 'a', state_path: 's' } });
  const rebuilds = [];
  new dom.window.MutationObserver((records) => {
    for (const r of records) if (r.target === dom.root && r.addedNodes.length) rebuilds.push(dom.root.innerHTML);
  }).observe(dom.root, { childList: true });
  const app = createApp(dom.root);
  await app.load(true);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(rebuilds.length, 1, 'the catalog and its toast in one rebuild');
  assert.doesNotMatch(rebuilds[0], /loading-rows/);
  assert.equal(status(), '目录已同步 · 1 个条目');
  assert.equal(dom.document.querySelector('.toast').textContent, '检测完成');
  // A later load shows its placeholder at once: the page has something to replace.
  const later = app.load(true);
  assert.ok(dom.document.querySelector('.loading-rows'));
  await later;
});

test('an older load that finishes after a newer one does not overwrite it', async () => {
  const resolvers = [];
  dom.window.qelmar = {
    invoke: (command) =>
      command === 'bootstrap'
        ? new Promise((resolve) => resolvers.push(resolve))
        : Promise.resolve({ installed: [], downloads: [], asset_dir: 'a', state_path: 's' }),
    listen: () => Promise.resolve(() => {}),
    app: { getVersion: () => Promise.resolve('0.1.5') },
  };
  const app = createApp(dom.root);
  const first = app.load(true);
  const second = app.load(true);
  resolvers[1](payload([item('new')]));
  await second;
  resolvers[0](payload([item('old')]));
  await first;
  assert.deepEqual(app.state.catalog.items.map((i) => i.id), ['new']);
});

test('toasts replace each other and clear after their time', (t) => {
  // Mocked clocks: a loaded machine must not decide which timer fires first.
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const app = createApp(dom.root);
  app.render();
  app.showToast('first', 30);
  app.showToast('second', 60);
  assert.equal(dom.document.querySelectorAll('.toast').length, 1);
  assert.equal(dom.document.querySelector('.toast').textContent, 'second');
  // It slides in when it appears; renders while it stays (progress, clicks) keep it still.
  assert.equal(dom.document.querySelector('.toast').classList.contains('entering'), true);
  app.render();
  assert.equal(dom.document.querySelector('.toast').classList.contains('entering'), false);
  t.mock.timers.tick(40);
  assert.equal(app.state.toast, 'second', 'the first timer was cancelled');
  t.mock.timers.tick(20);
  assert.equal(app.state.toast, null);
  assert.equal(dom.document.querySelector('.toast'), null);
});

test('progress events update the task list and the installed records', async () => {
  const bridge = installBridge({
    bootstrap: payload([item('a')]),
    workspace_state: { installed: [], downloads: [], asset_dir: 'a', state_path: 's' },
  });
  const app = createApp(dom.root, { now: () => 1_700_000_000_000 });
  await app.start();
  const update = { task_id: 'a@1.0.0', item_id: 'a', version: '1.0.0', downloaded_bytes: 0, total_bytes: 10, error: null, target_path: null };
  bridge.emit({ ...update, status: 'queued' });
  bridge.emit({ ...update, status: 'downloading', downloaded_bytes: 5 });
  assert.equal(app.state.downloads.length, 1);
  assert.equal(app.state.downloads[0].downloaded_bytes, 5);
  assert.equal(app.state.downloads[0].updated_at_epoch, 1_700_000_000);
  assert.equal(status(), '1 个任务正在处理');
  bridge.emit({ ...update, status: 'completed', downloaded_bytes: 10 });
  assert.equal(app.state.installed[0].target_path, '安装目标已写入状态库');
  assert.equal(app.state.toast, 'Name a 已安装');
  bridge.emit({ ...update, task_id: 'a@2', status: 'failed', error: 'boom' });
  assert.equal(status(), 'boom');
  assert.equal(app.state.toast, '安装失败：boom');
});

test('item actions: view details, cloud-drive links with and without an address', async () => {
  const bridge = installBridge({
    bootstrap: payload([
      item('a'),
      item('cloud', { kind: 'asset', format: 'zip_asset', delivery: 'external', external_url: ' https://pan.example/s/1 ' }),
      item('bare', { kind: 'asset', format: 'zip_asset', delivery: 'external', external_url: null }),
    ]),
    workspace_state: { installed: [], downloads: [], asset_dir: 'a', state_path: 's' },
    open_external_url: null,
  });
  const app = createApp(dom.root);
  await app.start();
  const button = (id) => {
    const el = dom.document.createElement('button');
    el.dataset.itemId = id;
    return el;
  };

  app.state.view = 'settings';
  app.runAction('view-details', button('cloud'));
  assert.equal(app.state.view, 'discover');
  assert.equal(app.state.selectedId, 'cloud');
  assert.equal(dom.document.querySelector('.panel-selection small').textContent, '素材 · 百度网盘');

  app.runAction('open-external', button('cloud'));
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(bridge.calls.at(-1), ['open_external_url', { url: 'https://pan.example/s/1' }]);
  assert.equal(app.state.toast, '已打开网盘分享页');

  const before = bridge.calls.length;
  app.runAction('open-external', button('bare'));
  assert.equal(bridge.calls.length, before, 'nothing to open');
  assert.equal(app.state.toast, '该素材还没有配置网盘分享链接');
});

test('the settings page says what the administrator manages and locks the client update', async () => {
  installBridge({
    bootstrap: payload([item('a')]),
    workspace_state: { installed: [], downloads: [], asset_dir: 'a', state_path: 's' },
    storage_usage: { downloads_bytes: 0, backups_bytes: 0, downloads_dir: '/d', backups: [] },
    managed_policy: { managed_keys: ['DisableSelfUpdate', 'BlockedItems'], disable_self_update: true, blocked_items: ['x'], error: null },
  });
  const app = createApp(dom.root);
  await app.start();
  app.state.view = 'settings';
  app.render();
  await new Promise((r) => setTimeout(r, 0));
  const row = (title) => dom.document.querySelector(`[data-row="setting:${title}"]`);
  assert.equal(row('管理策略').querySelector('.setting-text').textContent, '由管理员设定：DisableSelfUpdate、BlockedItems');
  assert.equal(row('客户端更新').querySelector('.badge').textContent, '由管理员管理');
  assert.equal(row('客户端更新').querySelector('button').disabled, true);
});

test('the task statuses of bootstrap give the rows their labels, their end and their cancel button', async () => {
  const statuses = previewTaskStatuses().map((row) =>
    row.status === 'waiting_for_installer' ? { ...row, label: '等待安装器（新）', cancellable: true } : row.status === 'completed' ? { ...row, final: false } : row,
  );
  installBridge({
    bootstrap: { ...payload([item('a'), item('b')]), task_statuses: statuses },
    workspace_state: {
      installed: [],
      downloads: [
        { task_id: 'a@1.0.0', item_id: 'a', status: 'waiting_for_installer', downloaded_bytes: 10, total_bytes: 10 },
        { task_id: 'b@1.0.0', item_id: 'b', status: 'completed', downloaded_bytes: 10, total_bytes: 10 },
      ],
      asset_dir: 'a',
      state_path: 's',
    },
  });
  const app = createApp(dom.root);
  try {
    await app.start();
    app.state.view = 'downloads';
    app.render();
    const row = (id) => dom.document.querySelector(`.task-row[data-task-id="${id}"]`);
    assert.equal(row('a@1.0.0').querySelector('.badge').textContent, '等待安装器（新）');
    assert.ok(row('a@1.0.0').querySelector('[data-action="cancel-install"]'));
    // A status that is not final keeps its task active.
    assert.equal(dom.document.querySelector('.section-count strong').textContent, '2');
  } finally {
    useTaskStatuses(previewTaskStatuses());
  }
});
