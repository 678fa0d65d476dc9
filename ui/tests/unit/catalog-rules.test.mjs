import assert from 'node:assert/strict';
import { test } from 'node:test';
import { hostList } from './hosts.mjs';
import {
  actionDisabled,
  actionName,
  cardActionLabel,
  cardBadge,
  filterCounts,
  integrity,
  listedItems,
  metaChips,
  panelActionLabel,
  previewImage,
  showsPhotoshopDownload,
  sizeLabel,
} from '../../src/catalog-rules.js';
import { hostTargets } from '../../src/helpers.js';
import { ruleCases } from './rule-cases.mjs';

const RULES = ruleCases('catalog-states');

// An item of the catalog: the shared table's item with `fields` changed.
const item = (fields) => ({ ...RULES.item, ...fields });

const inst = (year) => ({ year, path: `/p${year}`, executable: 'e', plugins_path: 'pp', scripts_path: 'sp' });

// The state of one case of the shared table: its hosts with the case's installation years (on
// Windows no host is refused), its installed record and task rows.
function caseState(table, c) {
  const years = { ...table.installations, ...c.installations };
  const windows = c.platform === 'windows';
  const hosts = table.hosts.map((host) => ({
    ...host,
    installations: (years[host.id] ?? []).map(inst),
    ...(windows ? { refusal: null, refusalLabel: null } : {}),
  }));
  const task = (status) => ({ task_id: 'x@1', item_id: 'x', status, downloaded_bytes: 0, total_bytes: 1, error: null });
  return {
    hosts,
    platform: c.platform ?? 'macos',
    previewMode: c.previewMode === true,
    installed: c.installed ? [{ item_id: 'x', kind: 'plugin', version: c.installed, target_path: '/t' }] : [],
    downloads: (c.tasks ?? []).map(task),
  };
}

test('badges, labels and the disabled rule: every case of the table shared with the command line', () => {
  assert.ok(RULES.cases.length > 0);
  for (const c of RULES.cases) {
    const st = caseState(RULES, c);
    const it = item(c.item);
    const targets = hostTargets(st);
    const { badge, card, panel, disabled, photoshopDownload } = c.page;
    assert.deepEqual(cardBadge(st, it, targets), { label: badge[0], tone: badge[1] }, `${c.name}: badge`);
    assert.equal(cardActionLabel(st, it), card, `${c.name}: card label`);
    assert.equal(panelActionLabel(st, it), panel, `${c.name}: panel label`);
    assert.equal(actionDisabled(st, it, targets), disabled, `${c.name}: disabled`);
    assert.equal(showsPhotoshopDownload(it, targets), photoshopDownload, `${c.name}: 下载 PS`);
  }
});

test("the shared table's hosts are the ones the page's tests list on macOS", () => {
  const facts = ({ installations, ...rest }) => rest;
  assert.deepEqual(RULES.hosts, hostList().map(facts));
});

test('action name, integrity text, chips and size label', () => {
  const cases = [
    // [item, action, integrity, ready, chips]
    [item({}), 'start-install', '已校验', true, ['Photoshop', '插件', 'v1.0.0', '2 KB']],
    [item({ host: 'sketchup', format: 'rbz_plugin' }), 'start-install', '已校验', true, ['SketchUp', 'RBZ 插件', 'v1.0.0', '2 KB']],
    [item({ kind: 'asset', format: 'zip_asset', size_bytes: 1572864 }), 'start-install', '已校验', true, ['通用素材', '素材', 'v1.0.0', '1.5 MB']],
    [item({ sha256: '' }), 'start-install', '等待校验信息', false, ['Photoshop', '插件', 'v1.0.0', '2 KB']],
    [item({ size_bytes: 0 }), 'start-install', '等待校验信息', false, ['Photoshop', '插件', 'v1.0.0', '1 KB']],
    [item({ latest_manifest_url: 'https://h/m' }), 'start-install', '等待校验信息', false, ['Photoshop', '插件', 'v1.0.0', '版本源未同步']],
    [
      item({ latest_manifest_url: 'https://h/m', latest_release: { manifest_url: 'https://h/m', version: '1.9.49', download_url: 'https://h/z', preview_url: null, sha256: null, size_bytes: null } }),
      'start-install', '等待校验信息', false, ['Photoshop', '插件', 'v1.9.49', '版本源待补充'],
    ],
    [item({ coming_soon: true }), 'start-install', '预留位置', false, ['桌面端', '即将上线', '预留位置']],
    [item({ kind: 'asset', delivery: 'external', external_url: 'https://pan/x' }), 'open-external', '百度网盘', true, ['素材', '网盘资源', '外部链接']],
  ];
  for (const [it, action, text, ready, chips] of cases) {
    assert.equal(actionName(it), action);
    assert.deepEqual(integrity(it), { text, ready });
    assert.deepEqual(metaChips(it), chips);
  }
  assert.equal(sizeLabel(item({ delivery: 'external' })), '网盘资源');
});

test('preview image: release first, trimmed, https only', () => {
  const cases = [
    [{ preview_url: ' https://img/a.png ' }, 'https://img/a.png'],
    [{ preview_url: 'HTTPS://img/a.png' }, 'HTTPS://img/a.png'],
    [{ preview_url: 'http://img/a.png' }, null],
    [{ preview_url: 'javascript:alert(1)' }, null],
    [{ preview_url: null }, null],
    [{ preview_url: 'https://img/a.png', latest_release: { version: '1', preview_url: 'https://img/r.png' } }, 'https://img/r.png'],
    [{ preview_url: 'https://img/a.png', latest_release: { version: '1', preview_url: '  ' } }, 'https://img/a.png'],
  ];
  for (const [fields, expected] of cases) assert.equal(previewImage(item(fields)), expected, JSON.stringify(fields));
});

test('listing: featured items never listed or counted; counts ignore the search', () => {
  const items = [
    item({ id: 'tolvik', name: 'Featured one' }),
    item({ id: 'demo-assets', name: 'Featured two', coming_soon: true }),
    item({ id: 'ps-a', name: 'Alpha Brush', description: '笔刷 Tools' }),
    item({ id: 'su-a', name: 'Panorama', host: 'sketchup', format: 'rbz_plugin', install_name: 'su_pano' }),
    item({ id: 'max-a', name: 'Max Tool', host: '3dsmax' }),
    item({ id: 'mat-a', name: 'Stone Pack', kind: 'asset', format: 'zip_asset', host: 'sketchup' }),
  ];
  assert.deepEqual(filterCounts(items), { all: 4, '3dsmax': 1, photoshop: 1, sketchup: 1, asset: 1 });
  const ids = (filter, query) => listedItems(items, filter, query).map((it) => it.id);
  assert.deepEqual(ids('all', ''), ['ps-a', 'su-a', 'max-a', 'mat-a']);
  assert.deepEqual(ids('sketchup', ''), ['su-a']); // the material for SketchUp is not a SketchUp plugin
  assert.deepEqual(ids('asset', ''), ['mat-a']);
  assert.deepEqual(ids('all', '  TOOLS '), ['ps-a']); // description, trimmed and case-insensitive
  assert.deepEqual(ids('all', 'su_pano'), ['su-a']); // install name
  assert.deepEqual(ids('all', 'featured'), []);
  assert.deepEqual(ids('all', '   '), ['ps-a', 'su-a', 'max-a', 'mat-a']);
  assert.deepEqual(ids('all', 'brush tools'), []); // name and description joined with one space: "alpha brush 笔刷 tools"
  assert.deepEqual(ids('all', 'brush 笔刷'), ['ps-a']);
});
