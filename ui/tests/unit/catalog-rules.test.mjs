import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withHosts } from './hosts.mjs';
import {
  actionDisabled,
  actionName,
  cardActionLabel,
  cardBadge,
  compatibilityBadge,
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

const DIGEST = 'a'.repeat(64);

function item(fields) {
  return {
    id: 'x',
    name: 'X',
    kind: 'plugin',
    format: 'zip_directory',
    host: 'photoshop',
    delivery: 'direct',
    version: '1.0.0',
    min_photoshop_year: null,
    max_photoshop_year: null,
    min_sketchup_year: null,
    max_sketchup_year: null,
    min_3dsmax_year: null,
    max_3dsmax_year: null,
    download_url: 'https://h/x.zip',
    sha256: DIGEST,
    size_bytes: 2048,
    install_name: 'x',
    external_url: null,
    legacy_install_name: null,
    coming_soon: false,
    description: null,
    preview_url: null,
    latest_manifest_url: null,
    latest_release: null,
    ...fields,
  };
}

const inst = (year) => ({ year, path: `/p${year}`, executable: 'e', plugins_path: 'pp', scripts_path: 'sp' });

function state(fields = {}) {
  return withHosts({
    installations: [inst(2025)],
    sketchupInstallations: [inst(2021)],
    threeDsMaxInstallations: [inst(2024)],
    platform: 'macos',
    previewMode: false,
    installed: [],
    downloads: [],
    ...fields,
  });
}

const installedAt = (version) => ({ item_id: 'x', kind: 'plugin', version, target_path: '/t' });
const task = (status) => ({ task_id: 'x@1', item_id: 'x', status, downloaded_bytes: 0, total_bytes: 1, error: null });

// Each row: name, item, state, [badge label, tone], card label, panel label, disabled, "下载 PS" shown.
const MATRIX = [
  ['compatible photoshop plugin', item({}), state(), ['兼容 Photoshop 2025', 'success'], '安装', '安装此项目', false, false],
  ['photoshop 2024 alone', item({}), state({ installations: [inst(2024)] }), ['不兼容 Photoshop 2024', 'danger'], '安装', '安装此项目', true, true],
  ['no photoshop at all', item({}), state({ installations: [] }), ['未检测到 PS 2025+', 'warning'], '安装', '安装此项目', true, true],
  ['above the item ceiling', item({ max_photoshop_year: 2025 }), state({ installations: [inst(2026)] }), ['不兼容 2026', 'danger'], '安装', '安装此项目', true, false],
  ['below the item floor', item({ min_photoshop_year: 2026 }), state(), ['不兼容 2025', 'danger'], '安装', '安装此项目', true, false],
  [
    'sketchup judged against the newest supported year',
    item({ host: 'sketchup', format: 'rbz_plugin', max_sketchup_year: 2023 }),
    state({ sketchupInstallations: [inst(2021), inst(2025)] }),
    ['不兼容 SketchUp 2025', 'danger'], '安装', '安装此项目', true, false,
  ],
  ['sketchup too old', item({ host: 'sketchup' }), state({ sketchupInstallations: [inst(2019)] }), ['不兼容 SketchUp 2019', 'danger'], '安装', '安装此项目', true, false],
  ['sketchup not detected', item({ host: 'sketchup' }), state({ sketchupInstallations: [] }), ['等待检测', 'warning'], '安装', '安装此项目', true, false],
  ['3ds max on macos', item({ host: '3dsmax' }), state(), ['仅支持 Windows', 'danger'], '安装', '安装此项目', true, false],
  ['3ds max on windows', item({ host: '3dsmax' }), state({ platform: 'windows' }), ['兼容 3ds Max 2024', 'success'], '安装', '安装此项目', false, false],
  ['material', item({ kind: 'asset', format: 'zip_asset' }), state({ installations: [] }), ['通用素材', 'neutral'], '安装', '安装此项目', false, false],
  ['coming soon', item({ coming_soon: true }), state({ installations: [] }), ['即将上线', 'warning'], '即将上线', '即将上线', true, false],
  [
    'external with link', item({ kind: 'asset', delivery: 'external', external_url: 'https://pan/x' }), state(),
    ['网盘资源', 'neutral'], '打开网盘', '打开网盘', false, false,
  ],
  ['external without link', item({ kind: 'asset', delivery: 'external', external_url: '  ' }), state(), ['网盘资源', 'neutral'], '未配置链接', '未配置链接', true, false],
  [
    'release pending, live', item({ latest_manifest_url: 'https://h/m.json' }), state(),
    ['兼容 Photoshop 2025', 'success'], '安装', '等待完整性信息', true, false,
  ],
  [
    'release pending, preview', item({ latest_manifest_url: 'https://h/m.json' }), state({ previewMode: true }),
    ['兼容 Photoshop 2025', 'success'], '预览安装', '预览安装', false, false,
  ],
  [
    'resolved release', item({ latest_manifest_url: 'https://h/m.json', latest_release: { manifest_url: 'https://h/m.json', version: '2.0.0', download_url: 'https://h/y.zip', preview_url: null, sha256: DIGEST, size_bytes: 99 } }),
    state(), ['兼容 Photoshop 2025', 'success'], '安装', '安装此项目', false, false,
  ],
  ['running task', item({}), state({ downloads: [task('downloading')] }), ['正在下载', 'warning'], '正在下载', '安装此项目', true, false],
  ['last task failed', item({}), state({ downloads: [task('failed'), task('completed')] }), ['上次失败', 'danger'], '安装', '安装此项目', false, false],
  ['installed', item({}), state({ installed: [installedAt('1.0.0')] }), ['已安装', 'success'], '重新安装', '重新安装', false, false],
  ['update available', item({ version: '1.10.0' }), state({ installed: [installedAt('1.9.49')] }), ['有更新', 'warning'], '更新', '更新', false, false],
];

test('badges, labels and the disabled rule over a matrix of items and hosts', () => {
  for (const [name, it, st, badge, cardLabel, panelLabel, disabled, psDownload] of MATRIX) {
    const targets = hostTargets(st);
    assert.deepEqual(cardBadge(st, it, targets), { label: badge[0], tone: badge[1] }, `${name}: badge`);
    assert.equal(cardActionLabel(st, it), cardLabel, `${name}: card label`);
    assert.equal(panelActionLabel(st, it), panelLabel, `${name}: panel label`);
    assert.equal(actionDisabled(st, it, targets), disabled, `${name}: disabled`);
    assert.equal(showsPhotoshopDownload(it, targets), psDownload, `${name}: 下载 PS`);
  }
});

test('only the supported installation counts for compatibility', () => {
  // An older compatible installation does not rescue a newer incompatible one.
  const st = state({ installations: [inst(2025), inst(2026)] });
  assert.deepEqual(compatibilityBadge(st, item({ max_photoshop_year: 2025 })), { label: '不兼容 2026', tone: 'danger' });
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
