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

const view = (state) => parse(dom, renderApp(state));
const text = (box, selector) => box.querySelector(selector)?.textContent.trim() ?? null;
const texts = (box, selector) => [...box.querySelectorAll(selector)].map((el) => el.textContent.trim());

// The preview state, loaded; `installations` (Photoshop), `sketchupInstallations` and
// `threeDsMaxInstallations` replace the installations of those hosts.
function loaded({ installations, sketchupInstallations, threeDsMaxInstallations, ...fields } = {}) {
  const state = { ...initialState(), loading: false, ...fields };
  const lists = { photoshop: installations, sketchup: sketchupInstallations, '3dsmax': threeDsMaxInstallations };
  state.hosts = state.hosts.map((host) => (lists[host.id] ? { ...host, installations: lists[host.id] } : host));
  return state;
}

test('status bar summary and dot', () => {
  const cases = [
    [{ previewMode: true }, '预览数据 · 桌面桥接未连接', 'is-good'],
    [{}, '目录已同步 · 4 个条目', 'is-good'],
    [{ error: '桌面桥接加载失败：boom' }, '桌面桥接加载失败：boom', 'is-danger'],
    [
      { downloads: [{ task_id: 'a@1', item_id: 'a', status: 'downloading' }, { task_id: 'b@1', item_id: 'b', status: 'failed' }] },
      '1 个任务正在处理',
      'is-warn',
    ],
  ];
  for (const [fields, summary, dot] of cases) {
    const box = view(loaded(fields));
    assert.equal(text(box, '.status-text'), summary);
    assert.ok(box.querySelector('.status-summary .status-dot').classList.contains(dot));
    assert.equal(text(box, '.status-source'), '内置目录 · Qelmar 版本源已同步');
    assert.equal(text(box, '.status-hint'), 'Ctrl K 搜索');
  }
});

test('frame: navigation, count badges, chip and context line', () => {
  let box = view(loaded());
  assert.deepEqual(texts(box, '.nav-button .nav-label'), ['发现', '已安装', '下载', '设置']);
  assert.equal(box.querySelectorAll('.nav-count').length, 0, 'zero counts show no badge');
  assert.equal(box.querySelector('.nav-button.is-active').dataset.nav, 'discover');
  assert.equal(box.querySelector('[aria-current="page"]').dataset.nav, 'discover');
  assert.equal(box.querySelector('.context-line'), null);
  assert.equal(text(box, '.chip-state'), '可用');
  assert.ok(box.querySelector('.target-chip').classList.contains('is-ready'));
  assert.equal(text(box, '.profile-text small'), 'Windows');

  box = view(
    loaded({
      view: 'downloads',
      installations: [{ year: 2024, path: 'p' }],
      sketchupInstallations: [],
      threeDsMaxInstallations: [],
      installed: [{ item_id: 'tolvik', kind: 'plugin', version: '1' }],
      downloads: [{ task_id: 't@1', item_id: 't', status: 'queued' }],
    }),
  );
  assert.deepEqual(texts(box, '.nav-count'), ['1', '1']);
  assert.equal(text(box, '.context-line strong'), '下载');
  assert.equal(text(box, '.chip-line'), '仅发现 PS 2024');
  assert.equal(text(box, '.chip-state'), '不兼容');
  assert.ok(box.querySelector('.target-chip').classList.contains('is-warning'));
  assert.equal(text(box, '.item-panel'), '切换到发现页查看条目详情');
});

test('discover page in preview: featured pair, listed items, counts and item panel', () => {
  const box = view(loaded({ previewMode: true }));
  const featured = box.querySelectorAll('.featured-grid .resource-card');
  assert.equal(featured.length, 2);
  assert.deepEqual(texts(box, '.catalog-grid .resource-name'), ['Qelmar全景导出器', 'Qelmar全景插件']);
  assert.deepEqual(texts(box, '.filter'), ['全部2', '3ds Max 插件1', 'PS 插件0', 'SU 插件1', '素材0']);
  assert.equal(text(box, '.others .section-count'), '2个资源');
  assert.equal(text(box, '.source-mode'), '预览数据');
  assert.equal(text(box, '.toolbar-note'), '按兼容性和版本选择');
  // tolvik: release without digest is pending; preview mode lets it run as a preview install
  const tolvik = featured[0];
  assert.ok(tolvik.classList.contains('is-selected'));
  assert.equal(text(tolvik, '.integrity'), '等待校验信息');
  assert.deepEqual(texts(tolvik, '.chip'), ['Photoshop', '插件', 'v1.9.49', '版本源待补充']);
  assert.equal(text(tolvik, '.resource-foot .button-primary'), '预览安装');
  assert.equal(tolvik.querySelector('.resource-foot .button-primary').disabled, false);
  assert.equal(text(featured[1], '.badge'), '即将上线');
  assert.ok(featured[1].querySelector('.resource-foot .button-primary').disabled);
  assert.equal(text(box, '.panel-selection .panel-row-text small'), 'Photoshop · v1.9.49');
  assert.equal(text(box, '.panel-selection .button-primary'), '预览安装');
  assert.equal(text(box, '.panel-empty p'), '还没有安装项目');
  assert.equal(box.querySelector('.notice'), null);
});

test('discover page: loading placeholder, empty states and the search note', () => {
  let box = view({ ...initialState() });
  assert.equal(box.querySelector('.loading-rows').getAttribute('aria-label'), '正在加载目录');
  assert.equal(box.querySelectorAll('.loading-row').length, 2);

  box = view(loaded({ catalog: { schema_version: 1, items: [] }, selectedId: null }));
  assert.deepEqual(texts(box, '.empty-state h3'), ['目录暂时为空', '目录暂时为空']);
  assert.equal(box.querySelector('[data-action="clear-filters"]'), null);
  assert.equal(box.querySelector('.panel-selection'), null);

  box = view(loaded({ query: '<b>"x"</b>' }));
  assert.equal(text(box, '.toolbar-note'), '搜索“<b>"x"</b>”的结果');
  assert.equal(box.querySelector('.toolbar-note b'), null);
  assert.equal(box.querySelector('.catalog-grid'), null);
  assert.equal(text(box, '.others .empty-state h3'), '没有匹配的条目');
  assert.ok(box.querySelector('.others [data-action="clear-filters"]'));
  assert.equal(box.querySelector('#catalog-search').value, '<b>"x"</b>');
  // Results come first: the featured section folds to one line that still offers both items.
  assert.equal(box.querySelector('.featured-grid'), null);
  assert.deepEqual(texts(box, '.featured-line [data-select]'), ['Qelmar ps插件端', 'Qelmar桌面端']);
  assert.equal(text(box, '.featured-line h2'), 'Qelmar核心产品');

  box = view(loaded({ query: ' ' }));
  assert.equal(text(box, '.toolbar-note'), '搜索“ ”的结果', 'blanks count as typed text');
  assert.equal(box.querySelectorAll('.catalog-grid .resource-card').length, 2, 'but match everything');
  assert.equal(box.querySelectorAll('.featured-grid .resource-card').length, 2, 'and fold nothing');
  const onlyFeatured = { schema_version: 1, items: initialState().catalog.items.slice(0, 2) };
  box = view(loaded({ query: ' ', catalog: onlyFeatured }));
  assert.equal(text(box, '.others .empty-state h3'), '没有匹配的条目');
  box = view(loaded({ catalog: onlyFeatured }));
  assert.equal(text(box, '.others .empty-state h3'), '目录暂时为空');
});

test('texts from data are escaped everywhere they appear', () => {
  const evil = '<img src=x onerror="alert(1)">&\'';
  const state = loaded({
    catalog: {
      schema_version: 1,
      items: [
        {
          id: 'a"b', name: evil, kind: 'plugin', format: 'zip_directory', host: 'photoshop', delivery: 'direct',
          version: '<i>1</i>', sha256: 'a'.repeat(64), size_bytes: 10, install_name: 'x', description: evil,
          preview_url: 'https://img.example/"><script>x</script>.png', latest_manifest_url: null, latest_release: null,
        },
      ],
    },
    selectedId: 'a"b',
    installed: [{ item_id: 'a"b', kind: 'plugin', version: '<u>0</u>', target_path: '/t' }],
    error: '<script>bad()</script>',
    source: '<b>src</b>',
  });
  const box = view(state);
  assert.equal(box.querySelectorAll('script, i, u, b').length, 0);
  assert.equal(box.querySelectorAll('img[onerror]').length, 0);
  assert.equal(text(box, '.catalog-grid .resource-name'), evil);
  assert.equal(text(box, '.status-text'), '<script>bad()</script>');
  assert.equal(text(box, '.status-source'), '<b>src</b>');
  assert.equal(box.querySelector('.catalog-grid [data-select]').dataset.select, 'a"b');
  assert.equal(box.querySelector('.resource-art img').getAttribute('src'), 'https://img.example/"><script>x</script>.png');
  assert.equal(box.querySelector('.resource-art img').getAttribute('alt'), `${evil} 预览图`);
  assert.equal(text(box, '.panel-list small'), 'v<u>0</u> · 已安装');
});

test('compatibility notice and item panel targets', () => {
  const cases = [
    [[{ year: 2024 }], 'tone-danger', '当前 Photoshop 版本不兼容', 'Photoshop 2024（不兼容） · SketchUp 2021 · 3ds Max 2024', '按插件宿主写入对应目录', '可用'],
    [[], 'tone-warning', '未检测到兼容的 Photoshop', '未检测到 Photoshop 2025+ · SketchUp 2021 · 3ds Max 2024', '按插件宿主写入对应目录', '可用'],
  ];
  for (const [installations, tone, title, summary, hint, badge] of cases) {
    const box = view(loaded({ installations }));
    const notice = box.querySelector('.notice');
    assert.ok(notice.classList.contains(tone));
    assert.equal(notice.getAttribute('role'), 'alert');
    assert.equal(text(notice, 'strong'), title);
    assert.equal(text(notice, '.notice-mark'), '!');
    assert.equal(text(notice, 'button'), '重新检测');
    assert.equal(texts(box, '.panel-summary')[0], summary);
    assert.equal(texts(box, '.panel-hint')[0], hint);
    assert.equal(texts(box, '.item-panel .panel-section:nth-child(2) .badge')[0], badge);
  }
  const mac = view(loaded({ platform: 'macos' }));
  assert.equal(text(mac, '.panel-hint'), '通过 macOS 系统安装器申请权限');
  const none = view(loaded({ installations: [], sketchupInstallations: [], threeDsMaxInstallations: [] }));
  assert.equal(text(none, '.panel-hint'), '需要先安装兼容版本后重新检测');
  assert.equal(text(none, '.chip-state'), '待检测');
  assert.match(text(none, '.notice p'), /^PS 插件暂不可安装。/);
});

test('the item panel shows what an update changes, only before the update', () => {
  const state = loaded();
  const item = state.catalog.items.find((i) => i.id === state.selectedId);
  item.release_notes = '修复导出 <b>\n新增全景';
  const record = { item_id: item.id, version: '0.0.1', kind: item.kind, target_path: '/t', installed_paths: [], backup_entries: [], installed_at_epoch: 1 };
  const notes = (fields) => text(view({ ...state, ...fields }), '.panel-notes p');
  assert.equal(notes({ installed: [record] }), '修复导出 <b>\n新增全景');
  assert.equal(text(view({ ...state, installed: [record] }), '.panel-notes h4'), '更新内容');
  assert.equal(notes({ installed: [] }), null); // not installed: nothing to update
  assert.equal(notes({ installed: [{ ...record, version: item.version }] }), null); // up to date
});
