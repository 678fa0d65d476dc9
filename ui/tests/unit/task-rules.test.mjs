import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withHosts } from './hosts.mjs';
import { importedText } from '../../src/bundle-import.js';
import { appUpdateRow } from '../../src/app-update-rules.js';
import { settingsRows } from '../../src/settings-rules.js';
import {
  installRefusal,
  installedFromUpdate,
  itemTaskId,
  previewTargetLabel,
  rowFromUpdate,
  simulationStep,
  simulationTotal,
  sortedTasks,
  taskIdParts,
  taskMessage,
  taskPercent,
  upsertRow,
} from '../../src/task-rules.js';

const item = (fields = {}) => ({ id: 'x', kind: 'plugin', host: 'photoshop', delivery: 'direct', coming_soon: false, ...fields });
const ps = (year) => ({ year, path: `/ps${year}`, plugins_path: `/ps${year}/Plug-ins` });
const su = (year) => ({ year, path: `/su${year}`, plugins_path: `/su${year}/Plugins` });
const max = (year) => ({ year, path: `/max${year}`, scripts_path: `/max${year}/scripts` });
const hosts = (installations = [], sketchupInstallations = [], threeDsMaxInstallations = []) => ({
  installations,
  sketchupInstallations,
  threeDsMaxInstallations,
});

test('install refusals, in the order the page checks them', () => {
  const MAX = '3ds Max 插件仅支持 Windows，macOS 无法安装';
  const BUSY = '已有安装任务正在处理';
  const SOON = 'Qelmar桌面端即将上线，敬请期待';
  const cases = [
    // [platform, busyItemId, item, expected text, ms]
    ['macos', null, item({ host: '3dsmax' }), MAX, 4200],
    ['macos', 'other', item({ host: '3dsmax', coming_soon: true }), MAX, 4200],
    ['windows', null, item({ host: '3dsmax' }), null],
    ['macos', null, item({ kind: 'asset', host: '3dsmax' }), null],
    ['macos', 'other', item(), BUSY, 3600],
    ['macos', 'x', item({ coming_soon: true }), BUSY, 3600],
    ['macos', null, item({ coming_soon: true }), SOON, 3600],
    ['macos', null, item({ host: 'sketchup' }), null],
  ];
  for (const [platform, busyItemId, it, text, ms] of cases) {
    const refusal = installRefusal(withHosts({ platform, busyItemId }), it);
    assert.deepEqual(refusal, text ? { text, ms } : null, JSON.stringify([platform, busyItemId, it]));
  }
});

test('task rows from updates, replaced in place or put in front', () => {
  const base = { task_id: 'a@1', item_id: 'a', version: '1', downloaded_bytes: '5', total_bytes: 10, target_path: null };
  const cases = [
    [{ ...base, status: 'downloading', error: null }, null, 1000],
    [{ ...base, status: 'failed', error: '' }, null, 1000],
    [{ ...base, status: 'failed', error: 'EACCES: permission denied' }, /^没有权限写入安装目标目录/, 1000],
    [{ ...base, status: 'queued', error: null, updated_at_epoch: 0 }, null, 1000],
    [{ ...base, status: 'queued', error: null, updated_at_epoch: 77 }, null, 77],
  ];
  for (const [update, error, epoch] of cases) {
    const row = rowFromUpdate(update, 1000);
    assert.equal(row.downloaded_bytes, 5);
    if (error) assert.match(row.error, error);
    else assert.equal(row.error, null);
    assert.equal(row.updated_at_epoch, epoch);
    assert.deepEqual(Object.keys(row), ['task_id', 'item_id', 'status', 'downloaded_bytes', 'total_bytes', 'error', 'updated_at_epoch']);
  }
  const mirrored = rowFromUpdate({ ...base, status: 'downloading', error: null, mirror: 'cache.lan:8443' }, 1000);
  assert.equal(mirrored.mirror, 'cache.lan:8443');
  assert.equal(rowFromUpdate({ ...base, status: 'downloading', error: null, mirror: null }, 1000).mirror, undefined);
  const rows = [{ task_id: 'a@1', status: 'queued' }, { task_id: 'b@1', status: 'failed' }];
  assert.deepEqual(upsertRow(rows, { task_id: 'b@1', status: 'queued' }).map((r) => r.task_id + r.status), ['a@1queued', 'b@1queued']);
  assert.deepEqual(upsertRow(rows, { task_id: 'c@1', status: 'queued' }).map((r) => r.task_id), ['c@1', 'a@1', 'b@1']);
  assert.equal(rows[1].status, 'failed', 'the given list is left as it was');
});

test('rows sort newest first; rows of the same second keep their order', () => {
  const rows = [
    { task_id: 'old', updated_at_epoch: 1 },
    { task_id: 'new-1', updated_at_epoch: 9 },
    { task_id: 'none' },
    { task_id: 'new-2', updated_at_epoch: 9 },
  ];
  assert.deepEqual(sortedTasks(rows).map((r) => r.task_id), ['new-1', 'new-2', 'old', 'none']);
});

test('task percentage and message', () => {
  const cases = [
    // [row, percent, message]
    [{ status: 'queued', downloaded_bytes: 0, total_bytes: 0 }, 0, ''],
    [{ status: 'downloading', downloaded_bytes: 500, total_bytes: 0 }, 0, ''],
    [{ status: 'completed', downloaded_bytes: 0, total_bytes: 0 }, 100, '已完成完整性校验并写入安装记录'],
    [{ status: 'downloading', downloaded_bytes: 1, total_bytes: 3 }, 33, ''],
    [{ status: 'downloading', downloaded_bytes: 2, total_bytes: 3 }, 67, ''],
    [{ status: 'installing', downloaded_bytes: 15, total_bytes: 10 }, 100, ''],
    [{ status: 'waiting_for_installer', downloaded_bytes: 10, total_bytes: 10 }, 100, '系统安装器已打开，请按提示输入 Mac 密码完成安装'],
    [{ status: 'failed', downloaded_bytes: 0, total_bytes: 10, error: 'checksum mismatch' }, 0, 'checksum mismatch'],
    [{ status: 'completed', downloaded_bytes: 10, total_bytes: 10, error: 'kept' }, 100, 'kept'],
  ];
  for (const [row, percent, message] of cases) {
    assert.equal(taskPercent(row), percent, JSON.stringify(row));
    assert.equal(taskMessage(row), message, JSON.stringify(row));
  }
});

test('task ids: built from the item and read back as the native side reads them', () => {
  assert.equal(itemTaskId(item({ version: '1.0', latest_release: { version: '2.0' } })), 'x@2.0');
  // A version may hold "@"; the item is what comes before the first one.
  assert.deepEqual(taskIdParts(itemTaskId(item({ id: 'sketch-tools', version: '2.0.1-beta@2' }))), {
    itemId: 'sketch-tools',
    version: '2.0.1-beta@2',
  });
  assert.deepEqual(taskIdParts('sketch-tools@uninstall'), { itemId: 'sketch-tools', version: 'uninstall' });
  assert.deepEqual(taskIdParts('plain'), { itemId: 'plain', version: '' });
});

test('simulated install: total, step and target label', () => {
  assert.equal(simulationTotal(item({ size_bytes: 9, latest_release: { size_bytes: 7 } })), 7);
  assert.equal(simulationTotal(item({ size_bytes: 9, latest_release: { size_bytes: null } })), 9);
  assert.deepEqual([7_000_000, 10, 1, 0].map(simulationStep), [1_000_000, 2, 1, 1]);

  const all = hosts([ps(2024), ps(2026)], [su(2020), su(2023)], [max(2025)]);
  const none = hosts([ps(2024)], [su(2020)], [max(2023)]);
  const cases = [
    [all, 'windows', item({ kind: 'asset' }), 'Qelmar管理器 / assets'],
    [all, 'windows', item(), 'Photoshop 2026 / Plug-ins'],
    [none, 'windows', item(), '需要 Photoshop 2025+'],
    [all, 'windows', item({ host: 'sketchup' }), 'SketchUp 2023 / Plugins'],
    [none, 'windows', item({ host: 'sketchup' }), '需要 SketchUp 2021+'],
    [all, 'windows', item({ host: '3dsmax' }), '3ds Max 2025 / scripts'],
    [none, 'windows', item({ host: '3dsmax' }), '需要 3ds Max 2024+'],
    [all, 'macos', item({ host: '3dsmax' }), '仅支持 Windows'],
  ];
  for (const [h, platform, it, label] of cases) assert.equal(previewTargetLabel(withHosts({ ...h, platform }), it), label);
});

test('installed record built from a completed update', () => {
  const update = { item_id: 'a', version: '2.0', target_path: '/p/A' };
  assert.deepEqual(installedFromUpdate(update, { kind: 'asset' }, 5), {
    item_id: 'a', kind: 'asset', version: '2.0', target_path: '/p/A', backup_path: null,
    installed_paths: ['/p/A'], backup_entries: [], installed_at_epoch: 5, previous_version: null, restore_available: false,
  });
  const over = installedFromUpdate(update, { kind: 'asset' }, 5, { item_id: 'a', version: '1.0' });
  assert.deepEqual([over.previous_version, over.restore_available], ['1.0', true], 'a reinstall keeps what it replaced');
  const bare = installedFromUpdate({ ...update, target_path: null }, null, 5);
  assert.equal(bare.kind, 'plugin');
  assert.equal(bare.target_path, '安装目标已写入状态库');
  assert.deepEqual(bare.installed_paths, []);
});

test('settings rows: targets per host and platform, storage paths', () => {
  const view = (rows) => rows.map((r) => [r.title, r.text, r.badge.label, r.badge.tone]);
  const storage = { assetDir: '/data/assets', statePath: '/data/state.sqlite', source: '在线目录 · 3 个来源' };
  const AUTO = '检测到兼容版本后自动确定';

  assert.deepEqual(view(settingsRows(withHosts({ ...hosts([ps(2024), ps(2025)], [su(2021)], [max(2024)]), platform: 'windows', ...storage }))), [
    ['Photoshop 目标', 'Photoshop 2025 · /ps2025', '可用', 'success'],
    ['插件安装目录', '/ps2025/Plug-ins', '自动', 'neutral'],
    ['SketchUp 目标', 'SketchUp 2021 · /su2021', '可用', 'success'],
    ['SketchUp 插件目录', '/su2021/Plugins', '自动', 'neutral'],
    ['3ds Max 目标', '3ds Max 2024 · /max2024', '可用', 'success'],
    ['3ds Max 脚本目录', '/max2024/scripts', '自动', 'neutral'],
    ['素材目录', '/data/assets', '应用数据', 'neutral'],
    ['任务数据库', '/data/state.sqlite', 'SQLite', 'neutral'],
    ['目录来源', '在线目录 · 3 个来源', '当前目录', 'neutral'],
  ]);

  assert.deepEqual(view(settingsRows(withHosts({ ...hosts([ps(2024)], [su(2020)], [max(2023)]), platform: 'windows', ...storage }))).slice(0, 6), [
    ['Photoshop 目标', '发现 Photoshop 2024，需要 2025+', '不兼容', 'danger'],
    ['插件安装目录', AUTO, '自动', 'neutral'],
    ['SketchUp 目标', '发现 SketchUp 2020，需要 2021+', '待处理', 'warning'],
    ['SketchUp 插件目录', AUTO, '自动', 'neutral'],
    ['3ds Max 目标', '发现 3ds Max 2023，需要 2024+', '待处理', 'warning'],
    ['3ds Max 脚本目录', AUTO, '自动', 'neutral'],
  ]);

  const empty = view(settingsRows(withHosts({ ...hosts(), platform: 'windows', assetDir: '', statePath: null, source: 's' })));
  assert.deepEqual(empty.map((r) => r[1]), [
    '未发现 Photoshop 2025+', AUTO, '未发现 SketchUp 2021+ 安装', AUTO, '未发现 3ds Max 2024+ 安装', AUTO, '尚未建立', '尚未建立', 's',
  ]);
  assert.deepEqual(empty.slice(0, 5).map((r) => r[2]), ['待处理', '自动', '待处理', '自动', '待处理']);

  // On macOS 3ds Max is never a target, whatever installations are listed.
  const mac = view(settingsRows(withHosts({ ...hosts([], [], [max(2025)]), platform: 'macos', ...storage })));
  assert.deepEqual(mac.slice(4, 6), [
    ['3ds Max 目标', '3ds Max 仅支持 Windows', '不支持', 'neutral'],
    ['3ds Max 脚本目录', 'macOS 没有可用的 3ds Max 脚本目录', '自动', 'neutral'],
  ]);
});

test('client update row by status', () => {
  const base = { status: 'idle', version: null, notes: null, downloadedBytes: 0, totalBytes: 0, error: null };
  const DEFAULT = '启动时自动检查，也可以随时手动检查。';
  const cases = [
    // [appUpdate fields, pending, detail, badge, tone, button, action, disabled]
    [{}, false, DEFAULT, '未检查', 'neutral', '检查更新', 'check-app-update', false],
    [{ status: 'checking' }, false, DEFAULT, '检查中', 'neutral', '检查中…', 'check-app-update', true],
    [{ status: 'current' }, false, DEFAULT, '已是最新', 'success', '检查更新', 'check-app-update', false],
    [{ status: 'available', version: '0.2.0', notes: '修复' }, true, '修复', '发现 v0.2.0', 'warning', '立即更新', 'install-app-update', false],
    [{ status: 'available', version: '0.2.0' }, false, '发现新版本，更新完成后客户端会自动重启。', '发现 v0.2.0', 'warning', '检查更新', 'check-app-update', false],
    [{ status: 'downloading', downloadedBytes: 1, totalBytes: 3 }, true, DEFAULT, '更新中 33%', 'neutral', '更新中…', 'check-app-update', true],
    [{ status: 'downloading', downloadedBytes: 9, totalBytes: 3 }, true, DEFAULT, '更新中 100%', 'neutral', '更新中…', 'check-app-update', true],
    [{ status: 'downloading', downloadedBytes: 9, totalBytes: 0 }, true, DEFAULT, '正在更新', 'neutral', '更新中…', 'check-app-update', true],
    [{ status: 'error', error: '更新清单尚未发布' }, false, '更新清单尚未发布', '检查失败', 'danger', '重试检查', 'check-app-update', false],
  ];
  for (const [fields, pending, detail, badge, tone, label, action, disabled] of cases) {
    const row = appUpdateRow({ appVersion: '0.1.5', appUpdate: { ...base, ...fields } }, pending);
    assert.equal(row.title, '客户端更新');
    assert.equal(row.text, `当前版本 v0.1.5 · ${detail}`);
    assert.deepEqual(row.badge, { label: badge, tone });
    assert.deepEqual(row.button, { label, action, disabled });
  }
});

test('the bundle import toast counts what came in and adds the notes', () => {
  assert.equal(importedText({ packages: ['a', 'b'], catalogs: ['materials'], notes: [] }), '已导入离线包：安装包 2 个，目录 1 份');
  assert.equal(
    importedText({ packages: [], catalogs: [], notes: ['catalogs/materials.json：目录版本回退（6 < 7），保留已接受的较新目录'] }),
    '已导入离线包：安装包 0 个，目录 0 份；catalogs/materials.json：目录版本回退（6 < 7），保留已接受的较新目录',
  );
});
