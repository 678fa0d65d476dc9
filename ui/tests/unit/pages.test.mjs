import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { initialState } from '../../src/state.js';
import { renderApp } from '../../src/views/frame.js';
import { installDom, parse } from './dom.mjs';

let dom;
before(() => {
  dom = installDom();
});
after(() => dom.close());

const view = (fields) => parse(dom, renderApp({ ...initialState(), loading: false, ...fields }));
const text = (box, selector) => box.querySelector(selector)?.textContent.trim() ?? null;
const texts = (box, selector) => [...box.querySelectorAll(selector)].map((el) => el.textContent.trim());

const row = (fields) => ({
  task_id: 't@1', item_id: 'su-panorama-exporter', status: 'downloading', downloaded_bytes: 0,
  total_bytes: 0, error: null, updated_at_epoch: 1, ...fields,
});

test('downloads page: empty state', () => {
  const box = view({ view: 'downloads' });
  assert.equal(text(box, '.page-head .kicker'), '任务中心');
  assert.equal(text(box, '.page-head h1'), '下载与安装');
  assert.equal(text(box, '.page-desc'), '任务按下载、校验和安装阶段持续更新，失败任务可以重新尝试。');
  assert.equal(text(box, '.section-count'), '0个进行中');
  assert.equal(text(box, '.empty-state h2'), '暂无下载任务');
  assert.equal(text(box, '.empty-state p'), '从发现页开始安装后，任务进度会出现在这里。');
  const browse = box.querySelector('.empty-state button');
  assert.equal(browse.textContent, '浏览资源');
  assert.equal(browse.dataset.nav, 'discover');
});

test('downloads page: rows newest first with name, badge, line, progress, bytes, message and retry', () => {
  const evil = '<b>x</b>';
  const box = view({
    view: 'downloads',
    downloads: [
      row({ task_id: 'a', status: 'completed', downloaded_bytes: 1572864, total_bytes: 1572864, updated_at_epoch: 5 }),
      row({ task_id: 'b', item_id: 'demo-assets', status: 'failed', error: evil, total_bytes: 44040192, updated_at_epoch: 9 }),
      row({ task_id: 'c', item_id: 'gone<i>', status: 'failed', error: 'boom', updated_at_epoch: 7 }),
      row({ task_id: 'd', item_id: 'tolvik', status: 'waiting_for_installer', downloaded_bytes: 512, total_bytes: 2048, updated_at_epoch: 3 }),
      row({ task_id: 'e', status: 'downloading', downloaded_bytes: 10, total_bytes: 0, updated_at_epoch: 2 }),
    ],
  });
  assert.equal(text(box, '.section-count'), '2个进行中');
  const rows = [...box.querySelectorAll('.task-row')];
  assert.deepEqual(rows.map((r) => r.dataset.taskId), ['b', 'c', 'a', 'd', 'e']);
  const read = (r) => ({
    mark: text(r, '.mark'),
    name: text(r, '.task-name'),
    badge: text(r, '.badge'),
    tone: r.querySelector('.badge').className,
    line: text(r, '.task-line'),
    percent: text(r, '.task-percent'),
    bytes: text(r, '.task-bytes'),
    message: text(r, '.task-message'),
    retry: r.querySelector('[data-action="retry-install"]')?.dataset.itemId ?? null,
  });
  assert.deepEqual(rows.map(read), [
    { mark: 'PL', name: 'Qelmar桌面端', badge: '失败', tone: 'badge tone-danger', line: 'Photoshop · v0.1.0', percent: '0%', bytes: '1 KB / 42 MB', message: evil, retry: 'demo-assets' },
    { mark: 'PL', name: 'gone<i>', badge: '失败', tone: 'badge tone-danger', line: '当前目录中未找到该条目', percent: '0%', bytes: '1 KB / 1 KB', message: 'boom', retry: null },
    { mark: 'PL', name: 'Qelmar全景导出器', badge: '已完成', tone: 'badge tone-success', line: 'SketchUp · v1.0.0', percent: '100%', bytes: '1.5 MB / 1.5 MB', message: '已完成完整性校验并写入安装记录', retry: null },
    { mark: 'PL', name: 'Qelmar ps插件端', badge: '等待系统安装器', tone: 'badge tone-warning', line: 'Photoshop · v1.9.49', percent: '25%', bytes: '1 KB / 2 KB', message: '系统安装器已打开，请按提示输入 Mac 密码完成安装', retry: null },
    { mark: 'PL', name: 'Qelmar全景导出器', badge: '正在下载', tone: 'badge tone-warning', line: 'SketchUp · v1.0.0', percent: '0%', bytes: '1 KB / 1 KB', message: null, retry: null },
  ]);
  assert.equal(box.querySelectorAll('.task-row b, .task-row i').length, 0, 'texts from data are escaped');
  const bar = rows[3].querySelector('[role="progressbar"]');
  assert.deepEqual(
    ['aria-valuemin', 'aria-valuemax', 'aria-valuenow', 'aria-label'].map((a) => bar.getAttribute(a)),
    ['0', '100', '25', 'Qelmar ps插件端 安装进度'],
  );
  assert.ok(bar.classList.contains('tone-warning'));
  assert.equal(bar.querySelector('.progress-fill').getAttribute('style'), 'width: 25%');
});

test('a task delivered by a mirror names it; the vendor\'s own download says nothing', () => {
  const box = view({
    view: 'downloads',
    downloads: [
      row({ task_id: 'm', mirror: 'cache.studio.lan<b>', downloaded_bytes: 5, total_bytes: 10, updated_at_epoch: 2 }),
      row({ task_id: 'v', downloaded_bytes: 5, total_bytes: 10, updated_at_epoch: 1 }),
    ],
  });
  assert.deepEqual(texts(box, '.task-row .task-source'), ['来自镜像 cache.studio.lan<b>']);
  assert.equal(box.querySelector('[data-task-id="v"] .task-source'), null);
});

test('a material task shows the AS mark', () => {
  const items = [{ ...initialState().catalog.items[2], id: 'mat', kind: 'asset', name: 'Mat' }];
  const box = view({ view: 'downloads', catalog: { schema_version: 1, items }, downloads: [row({ item_id: 'mat' })] });
  assert.equal(text(box, '.task-row .mark'), 'AS');
  assert.equal(text(box, '.task-line'), '通用素材 · v1.0.0');
});

test('installed page: empty state and rows', () => {
  let box = view({ view: 'installed' });
  assert.deepEqual([text(box, '.kicker'), text(box, '.page-head h1'), text(box, '.page-desc'), text(box, '.section-count')], [
    '本地状态', '已安装项目', '查看版本、安装目标和可执行的卸载操作。', '0个已安装',
  ]);
  assert.equal(text(box, '.empty-state h2'), '还没有安装项目');
  assert.equal(text(box, '.empty-state p'), '从发现页选择插件或素材，完成下载和校验后会显示在这里。');
  assert.equal(box.querySelector('.empty-state button').dataset.nav, 'discover');

  const record = (fields) => ({ kind: 'plugin', backup_path: null, installed_paths: [], backup_entries: [], installed_at_epoch: 1, ...fields });
  box = view({
    view: 'installed',
    installed: [
      record({ item_id: 'tolvik', version: '1.9.0', target_path: '/Plug-ins/Qelmar' }),
      record({ item_id: 'su-panorama-exporter', version: '1.0.0', target_path: '/Plugins/su' }),
      record({ item_id: 'old"pack', kind: 'asset', version: '2', target_path: '/assets/<old>' }),
    ],
  });
  assert.equal(text(box, '.section-count'), '3个已安装');
  const rows = [...box.querySelectorAll('.installed-row')];
  assert.deepEqual(
    rows.map((r) => [text(r, '.mark'), text(r, '.installed-name'), text(r, '.badge'), text(r, '.installed-line'), text(r, '.installed-version')]),
    [
      ['PL', 'Qelmar ps插件端', '有更新', 'Photoshop · Qelmar', 'v1.9.0 → v1.9.49 · /Plug-ins/Qelmar'],
      ['PL', 'Qelmar全景导出器', '已安装', 'SketchUp · su_halvex', 'v1.0.0 · /Plugins/su'],
      ['AS', 'old"pack', '已安装', '目录条目已不在当前目录', 'v2 · /assets/<old>'],
    ],
  );
  assert.ok(rows[0].querySelector('.badge').classList.contains('tone-warning'));
  assert.ok(rows[1].querySelector('.badge').classList.contains('tone-success'));
  assert.equal(rows[2].querySelector('.installed-version').getAttribute('title'), '/assets/<old>');
  const buttons = rows.map((r) => r.querySelector('[data-action="uninstall-item"]'));
  assert.deepEqual(buttons.map((b) => [b.textContent, b.dataset.itemId]), [
    ['卸载项目', 'tolvik'], ['卸载项目', 'su-panorama-exporter'], ['卸载项目', 'old"pack'],
  ]);
});

test('settings page: client update row first, then targets and storage, then the note', () => {
  // On macOS the application lists 3ds Max with the refusal of its plugins.
  const hosts = initialState().hosts.map((host) =>
    host.id === '3dsmax' ? { ...host, refusal: '3ds Max 插件仅支持 Windows，macOS 无法安装', refusalLabel: '仅支持 Windows' } : host,
  );
  const box = view({ view: 'settings', platform: 'macos', hosts, assetDir: '/d/<assets>', statePath: '/d/state.sqlite' });
  assert.deepEqual([text(box, '.kicker'), text(box, '.page-head h1'), text(box, '.page-desc')], [
    '工作区配置', '目标与存储', '自动检测 Photoshop 2025+、SketchUp 2021+ 与 3ds Max 2024+，素材和任务状态保存在应用数据目录。',
  ]);
  assert.deepEqual(texts(box, '.setting-title'), [
    '客户端更新', 'Photoshop 目标', '插件安装目录', 'SketchUp 目标', 'SketchUp 插件目录', '3ds Max 目标', '3ds Max 脚本目录', '素材目录', '任务数据库', '目录来源', '存储空间', '下载镜像', '离线模式', '导入离线包',
  ]);
  const rows = [...box.querySelectorAll('.setting-row')];
  assert.equal(text(rows[0], '.setting-text'), '当前版本 v0.1.1 · 启动时自动检查，也可以随时手动检查。');
  assert.equal(text(rows[0], '.badge'), '未检查');
  assert.equal(rows[0].querySelector('button').dataset.action, 'check-app-update');
  assert.equal(text(rows[1], '.setting-text'), 'Photoshop 2025 · C:\\Program Files\\Adobe\\Adobe Photoshop 2025');
  assert.equal(text(rows[5], '.badge'), '不支持');
  assert.equal(text(rows[7], '.setting-text'), '/d/<assets>');
  assert.equal(text(rows[9], '.setting-text'), '内置目录 · Qelmar 版本源已同步');
  assert.deepEqual([...box.querySelectorAll('.setting-row button')].map((b) => b.dataset.action), ['check-app-update', 'cleanup-storage', 'toggle-offline', 'import-bundle']);
  assert.equal(text(rows[10], '.setting-text'), '正在统计…');
  assert.equal(rows[10].querySelector('button').disabled, true, 'nothing to clean before the total is known');
  assert.equal(text(box, '.setting-note'), '所有安装仍经过 SHA-256 校验和安全 staging 流程，不会直接覆盖现有目录。');
  assert.ok(box.querySelector('.setting-note .status-dot.is-good'));
});

test('settings page: the bundle import keeps its typed path and is disabled while it runs', () => {
  const box = view({ view: 'settings', bundlePath: '/Volumes/U盘/"studio".qelmarbundle', bundleImporting: true });
  const input = box.querySelector('#bundle-path');
  assert.equal(input.value, '/Volumes/U盘/"studio".qelmarbundle');
  assert.equal(input.disabled, true);
  const button = box.querySelector('[data-action="import-bundle"]');
  assert.deepEqual([button.textContent, button.disabled], ['正在导入…', true]);
  const idle = view({ view: 'settings' });
  assert.deepEqual([idle.querySelector('#bundle-path').value, idle.querySelector('[data-action="import-bundle"]').textContent], ['', '导入']);
});

test('settings page: mirrors in the order they are tried and the offline switch', () => {
  const ready = { status: 'ready', mirrors: [], effective_mirrors: ['https://cache.lan/q', 'file:///srv/<m>'], offline: true };
  const box = view({ view: 'settings', mirrors: ready });
  const row = (title) => box.querySelector(`[data-row="setting:${title}"]`);
  assert.equal(text(row('下载镜像'), '.setting-text'), 'https://cache.lan/q · file:///srv/<m>');
  assert.equal(text(row('下载镜像'), '.badge'), '2 个');
  assert.equal(text(row('离线模式'), '.badge'), '已开启');
  const toggle = row('离线模式').querySelector('[data-action="toggle-offline"]');
  assert.deepEqual([toggle.textContent, toggle.disabled], ['关闭', false]);

  const loading = view({ view: 'settings' });
  assert.equal(text(loading.querySelector('[data-row="setting:下载镜像"]'), '.setting-text'), '正在读取…');
  assert.equal(loading.querySelector('[data-action="toggle-offline"]').disabled, true);
  const none = view({ view: 'settings', mirrors: { ...ready, effective_mirrors: [], offline: false, saving: true } });
  assert.equal(text(none.querySelector('[data-row="setting:下载镜像"]'), '.setting-text'), '未配置镜像');
  assert.deepEqual(
    [text(none.querySelector('[data-row="setting:离线模式"]'), '.badge'), none.querySelector('[data-action="toggle-offline"]').textContent, none.querySelector('[data-action="toggle-offline"]').disabled],
    ['未开启', '开启', true],
  );
});
