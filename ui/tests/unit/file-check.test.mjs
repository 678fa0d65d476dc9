import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { installDom } from './dom.mjs';
import { startApp } from './fake-bridge.mjs';
import { hostList } from './hosts.mjs';

let dom;
beforeEach(() => {
  dom = installDom();
});
afterEach(() => dom.close());

const tick = () => new Promise((r) => setImmediate(r));

const wood = {
  id: 'wood', name: '木纹材质', kind: 'asset', format: 'zip_asset', host: 'photoshop', delivery: 'direct',
  version: '1.0.0', sha256: 'a'.repeat(64), size_bytes: 1000, install_name: 'wood', external_url: null,
  coming_soon: false, latest_manifest_url: null, latest_release: null,
};
const record = {
  item_id: 'wood', kind: 'asset', version: '1.0.0', target_path: '/d/assets/wood', backup_path: null,
  installed_paths: ['/d/assets/wood'], backup_entries: [], installed_at_epoch: 1, previous_version: null,
};
const workspace = (installed = [record]) => ({ installed, downloads: [], asset_dir: '/d/assets', state_path: '/d/state.sqlite' });
const bootstrap = {
  catalog: { schema_version: 1, preview_urls: {}, items: [wood] },
  hosts: hostList(), platform: 'macos', source: 'src',
};
const change = (flags, path, fields = {}) => ({
  path, flags, size: flags[0] === 'S', digest: flags[1] === '5', mode: false, link: false,
  missing: flags === 'missing', extra: flags === 'extra', problem: null, note: null, ...fields,
});
const CHANGED = {
  item_id: 'wood', has_manifest: true, checked: 4, changed: true, summary: '3 个文件已更改',
  changes: [
    change('.5..', '/d/assets/wood/a.png'),
    change('missing', '/d/assets/wood/b.png'),
    change('extra', '/d/assets/wood/mine.txt'),
  ],
};
const UNCHANGED = { item_id: 'wood', has_manifest: true, checked: 4, changed: false, summary: '文件未更改', changes: [] };

const liveApp = (answers) => startApp(dom, { bootstrap, workspace_state: workspace(), ...answers }, { now: () => 1_700_000_000_000 });

const button = (action) => dom.document.querySelector(`[data-action="${action}"][data-item-id="wood"]`);
const panelList = () => [...dom.document.querySelectorAll('.item-panel .file-changes li')].map((li) => li.textContent);

test('"检查文件" on an installed row marks changed files and the item panel lists them; "修复" checks again', async () => {
  let checks = [CHANGED, UNCHANGED];
  const { app, bridge } = await liveApp({
    verify_item: () => checks.shift(),
    repair_item: { item_id: 'wood', repaired: ['/d/assets/wood/a.png', '/d/assets/wood/b.png'], summary: '已修复 2 个文件', kept_files: ['/d/assets/wood/mine.txt'], notice: '已保留你添加的文件：/d/assets/wood/mine.txt' },
  });
  app.state.view = 'installed';
  app.render();
  assert.equal(button('repair-item'), null);
  button('verify-item').click();
  await tick();
  assert.deepEqual(bridge.calls.find(([c]) => c === 'verify_item')[1], { itemId: 'wood' });
  const row = dom.document.querySelector('[data-row="installed:wood"]');
  assert.equal(row.querySelector('.badge').textContent, '文件已更改');
  assert.equal(row.querySelector('.installed-files').textContent, '3 个文件已更改');
  assert.ok(button('repair-item'), 'a repair button once files changed');
  assert.equal(app.state.toast, '3 个文件已更改');

  // The item panel of the item shows the summary and the list.
  app.state.view = 'discover';
  app.render();
  assert.equal(dom.document.querySelector('.item-panel .panel-files .panel-summary').textContent, '3 个文件已更改');
  assert.deepEqual(panelList(), [
    '.5..  /d/assets/wood/a.png',
    'missing  /d/assets/wood/b.png',
    'extra  /d/assets/wood/mine.txt',
  ]);
  assert.equal(dom.document.querySelector('.item-panel .panel-files .badge').textContent, '文件已更改');

  dom.document.querySelector('.item-panel [data-action="repair-item"]').click();
  await tick();
  await tick();
  // The installed version is the catalog's: the item goes along for a package that is gone.
  assert.deepEqual(bridge.calls.find(([c]) => c === 'repair_item')[1], { itemId: 'wood', item: wood });
  assert.equal(bridge.commands().filter((c) => c === 'verify_item').length, 2);
  assert.equal(app.state.toast, '已修复 2 个文件。已保留你添加的文件：/d/assets/wood/mine.txt');
  assert.equal(dom.document.querySelector('.item-panel .panel-files .panel-summary').textContent, '文件未更改');
  assert.equal(dom.document.querySelector('.item-panel [data-action="repair-item"]'), null);
  assert.deepEqual(panelList(), []);
});

test('an item without a manifest, a failed check and a failed repair say so and mark nothing', async () => {
  let answer = { ...UNCHANGED, has_manifest: false, summary: 'no manifest' };
  const { app } = await liveApp({
    verify_item: () => answer,
    repair_item: new Error('下载目录中已没有此版本的安装包，目录中也没有这个版本，无法修复'),
  });
  app.state.view = 'installed';
  app.render();
  button('verify-item').click();
  await tick();
  assert.equal(dom.document.querySelector('[data-row="installed:wood"] .badge').textContent, '已安装');
  assert.equal(dom.document.querySelector('.installed-files').textContent, 'no manifest');

  answer = new Error('not found: installed item: wood');
  button('verify-item').click();
  await tick();
  assert.equal(app.state.toastTone, 'danger');
  assert.match(app.state.toast, /^检查失败：/);
  assert.equal(button('repair-item'), null);

  app.state.fileChecks = { wood: { status: 'done', result: CHANGED } };
  app.render();
  button('repair-item').click();
  await tick();
  assert.match(app.state.toast, /^修复失败：.*无法修复$/);
  assert.ok(button('repair-item'), 'the files are still marked as changed');
});

test('uninstall names the files it kept', async () => {
  const { app } = await liveApp({
    host_running: null,
    uninstall_item: { ...workspace([]), kept_files: ['/d/assets/wood.kept-1/mine.txt'], notice: '已保留你添加的文件：/d/assets/wood.kept-1/mine.txt' },
  });
  app.state.view = 'installed';
  app.state.fileChecks = { wood: { status: 'done', result: CHANGED } };
  app.render();
  button('uninstall-item').click();
  await tick();
  await tick();
  assert.equal(app.state.toast, '项目已卸载。已保留你添加的文件：/d/assets/wood.kept-1/mine.txt');
  assert.deepEqual(app.state.fileChecks, {});
});
