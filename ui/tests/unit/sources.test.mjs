import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { createApp } from '../../src/app.js';
import { matchesSearch, metaChips } from '../../src/catalog-rules.js';
import { catalogItem } from './catalog.mjs';
import { installDom } from './dom.mjs';
import { flush, settingsApp as openSettings, startApp } from './fake-bridge.mjs';
import { hostList } from './hosts.mjs';

let dom;
beforeEach(() => {
  dom = installDom();
});
afterEach(() => dom.close());

const item = (id, fields = {}) => catalogItem(id, { kind: 'asset', format: 'zip_asset', ...fields });

const payload = (items) => ({
  catalog: { schema_version: 1, preview_urls: {}, items },
  hosts: hostList(),
  platform: 'macos',
  source: 'src',
});

const studioA = { name: 'studio-a', url: 'https://studio.example/a.json', key: 'RWQa', key_id: 'AAAA000011112222' };

// The settings page of a started app whose bridge answers `answers`.
const settingsApp = (answers) => openSettings(dom, { bootstrap: payload([item('wood')]), ...answers });

function type(selector, value) {
  const field = dom.document.querySelector(selector);
  field.value = value;
  field.dispatchEvent(new dom.window.Event('input'));
}

const rowNames = () => [...dom.document.querySelectorAll('[data-row^="source:"] .setting-title')].map((el) => el.textContent);

test('entering settings lists the sources; adding one sends the typed fields and reloads the catalog', async () => {
  let list = [];
  const { app, bridge } = await settingsApp({
    catalog_sources: () => list,
    add_catalog_source: (args) => {
      list = [{ ...studioA, name: args.name, url: args.url, key: args.key }];
      return list;
    },
  });
  assert.equal(dom.document.querySelector('#sources-heading').textContent, '目录来源');
  assert.equal(dom.document.querySelector('.source-empty').textContent, '还没有工作室目录。');

  type('#source-name', ' studio-a ');
  // A render in between (a toast, progress) keeps what was typed.
  app.render();
  type('#source-url', 'https://studio.example/a.json');
  type('#source-key', 'RWQa\n');
  assert.equal(dom.document.querySelector('#source-name').value, ' studio-a ');
  const before = bridge.calls.length;
  app.runAction('add-catalog-source');
  await flush();
  await flush();
  const calls = bridge.calls.slice(before);
  assert.deepEqual(calls[0], ['add_catalog_source', { name: 'studio-a', url: 'https://studio.example/a.json', key: 'RWQa' }]);
  assert.deepEqual(calls[1], ['bootstrap', { forceRefresh: false }]);
  assert.deepEqual(rowNames(), ['studio-a']);
  assert.match(dom.document.querySelector('[data-row="source:studio-a"] .setting-text').textContent, /AAAA000011112222/);
  assert.equal(dom.document.querySelector('#source-name').value, '', 'the form is cleared');
});

test('a refused source keeps the form as typed and says why beside it; nothing is reloaded', async () => {
  const { app, bridge } = await settingsApp({
    catalog_sources: [studioA],
    add_catalog_source: new Error('目录来源地址必须以 https:// 开头：http://x'),
  });
  type('#source-name', 'b');
  type('#source-url', 'http://x');
  const before = bridge.calls.length;
  app.runAction('add-catalog-source');
  await flush();
  assert.deepEqual(bridge.commands().slice(before), ['add_catalog_source']);
  const error = dom.document.querySelector('.source-form-error');
  assert.equal(error.textContent, '目录来源地址必须以 https:// 开头：http://x');
  assert.equal(error.getAttribute('role'), 'alert');
  assert.equal(dom.document.querySelector('#source-url').value, 'http://x');
  assert.deepEqual(rowNames(), ['studio-a']);
  assert.equal(app.state.toastTone, 'danger');
});

test('removing a source names it and reloads the catalog; a managed one has no remove button', async () => {
  const { app, bridge } = await settingsApp({
    catalog_sources: [studioA, { ...studioA, name: 'studio-z', url: 'https://z.example/c.json', managed: true }],
    remove_catalog_source: [],
  });
  assert.deepEqual(rowNames(), ['studio-a', 'studio-z']);
  assert.equal(dom.document.querySelectorAll('[data-action="remove-catalog-source"]').length, 1);
  assert.match(dom.document.querySelector('[data-row="source:studio-z"] .setting-side').textContent, /管理策略/);
  const button = dom.document.querySelector('[data-action="remove-catalog-source"]');
  assert.equal(button.getAttribute('aria-label'), '移除目录来源 studio-a');
  const before = bridge.calls.length;
  app.runAction('remove-catalog-source', button);
  await flush();
  await flush();
  assert.deepEqual(bridge.calls.slice(before, before + 2), [
    ['remove_catalog_source', { name: 'studio-a' }],
    ['bootstrap', { forceRefresh: false }],
  ]);
  assert.deepEqual(rowNames(), []);
});

test('preview mode adds nothing', async () => {
  const app = createApp(dom.root);
  await app.start();
  app.state.view = 'settings';
  app.render();
  await flush();
  app.runAction('add-catalog-source');
  assert.equal(app.state.toast, '预览模式下不能添加目录来源');
});

test('a studio item names its source on its card and in the panel', async () => {
  const { app } = await startApp(dom, {
    bootstrap: payload([item('wood'), item('pack', { source: 'studio-a' })]),
    workspace_state: { installed: [], downloads: [], asset_dir: 'a', state_path: 's' },
  });
  const chips = (id) => [...dom.document.querySelectorAll(`[data-row="item:${id}"] .chip`)].map((el) => el.textContent);
  assert.equal(chips('pack').at(-1), '来源 studio-a');
  assert.ok(!chips('wood').some((chip) => chip.startsWith('来源')));
  app.state.selectedId = 'pack';
  app.render();
  assert.match(dom.document.querySelector('.panel-selection small').textContent, / · 来源 studio-a$/);
});

test('a studio item names its source among its chips and is found by it', () => {
  assert.deepEqual(metaChips(item('pack', { source: 'studio-a' })).at(-1), '来源 studio-a');
  assert.ok(!metaChips(item('wood')).some((chip) => chip.startsWith('来源')));
  assert.ok(matchesSearch(item('pack', { source: 'studio-a' }), 'studio-a'));
  assert.ok(!matchesSearch(item('wood'), 'studio-a'));
});
