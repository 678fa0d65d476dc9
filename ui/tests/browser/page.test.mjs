import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { bootstrapPayload, catalogItem, fakeBridge, taskUpdate, workspaceState } from './fake-bridge.mjs';
import { artifactsDir, useHarness } from './support.mjs';

const harness = useHarness();

async function open(options = {}) {
  const page = await harness.newPage(options);
  await page.goto(`${harness.url}/`);
  return page;
}

const statusText = (page) => page.locator('.status-text').textContent();
const cardNames = (page, grid) => page.locator(`${grid} .resource-name`).allTextContents();

function assertNoPageErrors(page) {
  assert.deepEqual(page.errors.map(String), []);
}

test('preview mode without the bridge: four items, status text, toast, screenshots', async () => {
  const page = await open();
  await page.locator('.toast', { hasText: '已切换到内置预览数据' }).waitFor();
  assert.equal(await statusText(page), '预览数据 · 桌面桥接未连接');
  assert.deepEqual(await cardNames(page, '.featured-grid'), ['Qelmar ps插件端', 'Qelmar桌面端']);
  assert.deepEqual(await cardNames(page, '.catalog-grid'), ['Qelmar全景导出器', 'Qelmar全景插件']);
  assert.equal(await page.locator('.source-mode').textContent(), '预览数据');
  assert.equal(await page.title(), '发现 · Qelmar管理器');
  await page.screenshot({ path: join(artifactsDir, 'preview-1440x900.png') });

  // The toast goes away after its default time.
  await page.locator('.toast').waitFor({ state: 'detached', timeout: 5000 });

  await page.setViewportSize({ width: 600, height: 800 });
  assert.equal(await page.locator('.sidebar').isVisible(), false, 'the drawer is closed on narrow screens');
  assert.equal(await page.locator('.item-panel').isVisible(), false);
  await page.screenshot({ path: join(artifactsDir, 'preview-600x800.png') });
  await page.click('[data-action="toggle-nav"]');
  assert.equal(await page.locator('.sidebar').isVisible(), true);
  assert.equal(await page.locator('.app-shell.nav-open').count(), 1);
  await page.screenshot({ path: join(artifactsDir, 'preview-600x800-drawer.png') });
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.app-shell.nav-open').count(), 0);
  await page.click('[data-action="toggle-nav"]');
  await page.mouse.click(500, 400); // outside the drawer
  assert.equal(await page.locator('.app-shell.nav-open').count(), 0, 'a click beside the drawer closes it');
  await page.click('[data-action="toggle-nav"]');
  await page.click('[data-nav="settings"]');
  assert.equal(await page.locator('.app-shell.nav-open').count(), 0, 'navigating closes the drawer');
  assert.equal(await page.locator('.context-line strong').textContent(), '设置');
  assertNoPageErrors(page);
});

test('the fonts this system lacks are left out of the font list and nothing moves', async () => {
  const page = await open();
  await page.locator('.toast', { hasText: '已切换到内置预览数据' }).waitFor();
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish())); // the toast's slide
  const families = await page.evaluate(() => document.documentElement.style.fontFamily);
  // Debian has none of macOS's fonts; the generic family stays last.
  assert.doesNotMatch(families, /-apple-system|BlinkMacSystemFont|PingFang SC|Hiragino Sans GB/);
  assert.match(families, /sans-serif$/);
  // Every box of the page as set in the trimmed list and in the stylesheet's full one.
  const boxes = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#app *')].map((el) => {
        const r = el.getBoundingClientRect();
        return `${el.tagName} ${r.x} ${r.y} ${r.width} ${r.height}`;
      }),
    );
  const trimmed = await boxes();
  await page.evaluate(() => document.documentElement.style.removeProperty('font-family'));
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.documentElement).fontFamily), families);
  assert.deepEqual(await boxes(), trimmed);
  assertNoPageErrors(page);
});

test('start-up: a prompt catalog is the first thing drawn; a slow one shows the loading placeholder and toast first', async (t) => {
  for (const c of [{ name: 'within the wait', delayMs: 30 }, { name: 'slow', delayMs: 600 }]) {
    await t.test(c.name, async () => {
      const bridge = fakeBridge({
        bootstrap: { value: bootstrapPayload({ items: [catalogItem({ id: 'tolvik', name: 'Qelmar ps插件端' })], installations: [2025] }), delayMs: c.delayMs },
        workspace_state: { value: workspaceState() },
      });
      const page = await harness.newPage({ bridge });
      // What each painted frame showed: the placeholder, the toast.
      await page.addInitScript(() => {
        window.__frames = [];
        const look = () => {
          const placeholder = Boolean(document.querySelector('.loading-rows'));
          const toast = document.querySelector('.toast')?.textContent ?? null;
          const last = window.__frames.at(-1);
          if (!last || last.placeholder !== placeholder || last.toast !== toast) window.__frames.push({ placeholder, toast });
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
      await page.goto(`${harness.url}/`);
      await page.locator('.toast', { hasText: '检测完成' }).waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      const frames = (await page.evaluate(() => window.__frames)).filter((f) => f.placeholder || f.toast);
      const loading = { placeholder: true, toast: '正在重新检测 Photoshop、SketchUp、3ds Max 与目录…' };
      const done = { placeholder: false, toast: '检测完成' };
      assert.deepEqual(frames, c.name === 'slow' ? [loading, done] : [done]);
      assert.equal(await statusText(page), '目录已同步 · 1 个条目');
    });
  }
});

test('live mode through the bridge: bootstrap, workspace state, status text with the count', async () => {
  const items = [
    catalogItem({ id: 'tolvik', name: 'Qelmar ps插件端' }),
    catalogItem({ id: 'su-one', name: 'SU One', host: 'sketchup', format: 'rbz_plugin', version: '1.2.0' }),
    catalogItem({ id: 'mat-one', name: 'Stone Pack', kind: 'asset', format: 'zip_asset', size_bytes: 44040192 }),
  ];
  const bridge = fakeBridge({
    bootstrap: { value: bootstrapPayload({ items, installations: [2025], sketchup: [2021, 2024] }) },
    workspace_state: {
      value: workspaceState({
        installed: [{ item_id: 'su-one', kind: 'plugin', version: '1.0.0', target_path: '/p', backup_path: null, installed_paths: ['/p'], backup_entries: [], installed_at_epoch: 1 }],
        downloads: [{ task_id: 'mat-one@1.0.0', item_id: 'mat-one', status: 'failed', downloaded_bytes: 0, total_bytes: 1, error: 'Permission denied (os error 13)', updated_at_epoch: 5 }],
      }),
    },
  });
  const page = await open({ bridge });
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  assert.equal(await statusText(page), '目录已同步 · 3 个条目');
  assert.equal(await page.locator('.status-source').textContent(), '内置插件目录 · Qelmar版本源已同步');
  assert.equal(await page.locator('.source-mode').textContent(), '在线目录');
  assert.equal(await page.locator('.profile-text small').textContent(), 'macOS');
  assert.equal(await page.locator('.chip-line').textContent(), 'Photoshop 2025 · SketchUp 2024');
  assert.equal(await page.locator('.chip-state').textContent(), '部分可用');
  assert.equal(await page.locator('[data-nav="installed"] .nav-count').textContent(), '1');
  assert.equal(await page.locator('[data-nav="downloads"] .nav-count').count(), 0);
  const su = page.locator('.resource-card', { hasText: 'SU One' });
  assert.equal(await su.locator('.badge').textContent(), '有更新');
  assert.equal(await su.locator('.button-primary').textContent(), '更新');
  const mat = page.locator('.resource-card', { hasText: 'Stone Pack' });
  assert.equal(await mat.locator('.badge').textContent(), '上次失败');
  assert.deepEqual(await mat.locator('.chip').allTextContents(), ['通用素材', '素材', 'v1.0.0', '42 MB']);
  assert.equal(await page.locator('.panel-list .panel-row-text strong').textContent(), 'SU One');

  const calls = await page.evaluate(() => window.__bridgeCalls);
  assert.deepEqual(calls, [
    { listen: 'install-task-updated' },
    { command: 'bootstrap', args: { forceRefresh: true } },
    { command: 'workspace_state', args: {} },
    { command: 'list_holds', args: {} }, // something is installed: which of it is held
  ]);

  // A progress event marks the item as busy; the status bar counts the active task.
  await page.evaluate(() =>
    window.__emit('install-task-updated', {
      task_id: 'tolvik@1.0.0', item_id: 'tolvik', version: '1.0.0', status: 'downloading',
      downloaded_bytes: 65536, total_bytes: 2097152, error: null, target_path: null,
    }),
  );
  // Download progress is drawn on the next animation frame, not synchronously.
  await page.locator('.status-text', { hasText: '1 个任务正在处理' }).waitFor();
  assert.equal(await statusText(page), '1 个任务正在处理');
  const tolvik = page.locator('.featured-grid .resource-card', { hasText: 'Qelmar ps插件端' });
  assert.equal(await tolvik.locator('.badge').textContent(), '正在下载');
  assert.equal(await tolvik.locator('.button-primary').textContent(), '正在下载');
  assert.equal(await tolvik.locator('.button-primary').isDisabled(), true);
  await page.screenshot({ path: join(artifactsDir, 'live-1440x900.png') });

  // Refresh reloads through the bridge and selects the first item again.
  await page.click('.catalog-grid [data-select="mat-one"]');
  assert.equal(await page.locator('.resource-card.is-selected .resource-name').textContent(), 'Stone Pack');
  await page.click('.toolbar [data-action="refresh"]');
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  assert.equal(await page.locator('.resource-card.is-selected .resource-name').textContent(), 'Qelmar ps插件端');
  assertNoPageErrors(page);
});

test('a failing bootstrap keeps the preview items and shows the error', async () => {
  const answered = workspaceState({ downloads: [taskUpdate('stone-pack@1.0.0', { status: 'failed', error: 'boom' })] });
  const bridge = fakeBridge({ bootstrap: { error: '无法确定应用数据目录：no home' }, workspace_state: { value: answered } });
  const page = await open({ bridge });
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  assert.equal(await statusText(page), '桌面桥接加载失败：无法确定应用数据目录：no home');
  assert.ok(await page.locator('.status-summary .status-dot.is-danger').count());
  assert.deepEqual(await cardNames(page, '.catalog-grid'), ['Qelmar全景导出器', 'Qelmar全景插件']);
  assert.equal(await page.locator('.source-mode').textContent(), '在线目录', 'not preview mode: the bridge exists');
  // The workspace is asked together with the catalog; after a failed catalog its answer is not
  // applied: the lists are the preview's.
  const calls = await page.evaluate(() => window.__bridgeCalls.map((c) => c.command ?? c.listen));
  assert.deepEqual(calls, ['install-task-updated', 'bootstrap', 'workspace_state']);
  await page.click('[data-nav="downloads"]');
  assert.equal(await page.locator('.task-row').count(), 0, 'no task of the answered workspace');
  assertNoPageErrors(page);
});

test('search keeps focus and caret across re-renders; filters and their counts', async () => {
  const items = [
    catalogItem({ id: 'tolvik', name: 'Featured' }),
    catalogItem({ id: 'ps-a', name: 'Alpha 笔刷', description: 'brush tools' }),
    catalogItem({ id: 'ps-b', name: 'Beta 调色' }),
    catalogItem({ id: 'su-a', name: 'Alpha Panorama', host: 'sketchup', format: 'rbz_plugin' }),
    catalogItem({ id: 'max-a', name: 'Max Tool', host: '3dsmax' }),
    catalogItem({ id: 'mat-a', name: 'Alpha Stones', kind: 'asset', format: 'zip_asset' }),
  ];
  const bridge = fakeBridge({
    bootstrap: { value: bootstrapPayload({ items, installations: [2025], sketchup: [2022] }) },
    workspace_state: { value: workspaceState() },
  });
  const page = await open({ bridge });
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  const counts = () => page.locator('.filter').allTextContents();
  const before = ['全部5', '3ds Max 插件1', 'PS 插件2', 'SU 插件1', '素材1'];
  assert.deepEqual(await counts(), before);

  await page.keyboard.press('Control+k');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'catalog-search');
  await page.keyboard.type('alpa');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.type('h'); // "alpha", typed in the middle
  const field = await page.evaluate(() => {
    const el = document.activeElement;
    return { id: el.id, value: el.value, caret: el.selectionStart };
  });
  assert.deepEqual(field, { id: 'catalog-search', value: 'alpha', caret: 4 });
  assert.deepEqual(await cardNames(page, '.catalog-grid'), ['Alpha 笔刷', 'Alpha Panorama', 'Alpha Stones']);
  assert.deepEqual(await page.locator('.featured-line [data-select]').allTextContents(), ['Featured'], 'search folds, never hides, the featured items');
  assert.deepEqual(await counts(), before, 'counts ignore the search');
  assert.equal(await page.locator('.toolbar-note').textContent(), '搜索“alpha”的结果');
  assert.equal(await page.locator('.others .section-count').textContent(), '3个资源');
  // Typing reselects the first listed item when the selection drops out of the list.
  assert.equal(await page.locator('.resource-card.is-selected .resource-name').textContent(), 'Alpha 笔刷');

  // While an input method composes, the field stays in place; the text applies when it ends.
  const composing = await page.evaluate(() => {
    const field = document.getElementById('catalog-search');
    field.value = 'alphaq';
    field.dispatchEvent(new InputEvent('input', { bubbles: true, isComposing: true, data: 'q' }));
    const kept = document.getElementById('catalog-search') === field;
    field.value = 'alpha';
    field.setSelectionRange(5, 5);
    field.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '' }));
    const next = document.getElementById('catalog-search');
    return { kept, rebuilt: next !== field, focused: document.activeElement === next, value: next.value };
  });
  assert.deepEqual(composing, { kept: true, rebuilt: true, focused: true, value: 'alpha' });

  await page.click('[data-filter="sketchup"]');
  assert.equal(await page.locator('[data-filter="sketchup"]').getAttribute('aria-pressed'), 'true');
  assert.deepEqual(await cardNames(page, '.catalog-grid'), ['Alpha Panorama']);
  assert.equal(await page.locator('.resource-card.is-selected .resource-name').textContent(), 'Alpha Panorama');
  await page.click('[data-filter="3dsmax"]');
  assert.equal(await page.locator('.others .empty-state h3').textContent(), '没有匹配的条目');
  await page.click('[data-action="clear-filters"]');
  assert.equal(await page.inputValue('#catalog-search'), '');
  assert.equal(await page.locator('.filter.is-active').textContent(), '全部5');
  assert.equal((await cardNames(page, '.catalog-grid')).length, 5);
  assert.equal(await page.locator('.resource-card.is-selected .resource-name').textContent(), 'Featured');
  assertNoPageErrors(page);
});

test('markup in an item name is shown as text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>粗体</b>';
  const items = [catalogItem({ id: 'evil', name: evil, description: '<script>window.__pwned=2</script>' })];
  const bridge = fakeBridge({
    bootstrap: { value: bootstrapPayload({ items, installations: [2025] }) },
    workspace_state: { value: workspaceState({ installed: [{ item_id: 'evil', kind: 'plugin', version: '1', target_path: '/x', backup_path: null, installed_paths: [], backup_entries: [], installed_at_epoch: 0 }] }) },
  });
  const page = await open({ bridge });
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  await page.fill('#catalog-search', '<b>');
  assert.equal(await page.locator('.catalog-grid .resource-name').textContent(), evil);
  assert.equal(await page.locator('.catalog-grid .resource-desc').textContent(), '<script>window.__pwned=2</script>');
  assert.equal(await page.locator('.panel-selection strong').textContent(), evil);
  assert.equal(await page.locator('.panel-list strong').textContent(), evil);
  assert.equal(await page.locator('.toolbar-note').textContent(), '搜索“<b>”的结果');
  assert.equal(await page.locator('#app img[src="x"], #app b, #app script').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assertNoPageErrors(page);
});

test('Photoshop 2024 alone: danger badge, disabled button, "下载 PS", link opening', async () => {
  const items = [
    catalogItem({ id: 'tolvik', name: 'PS Plugin', min_photoshop_year: 2025 }),
    catalogItem({ id: 'cloud', name: 'Cloud Pack', kind: 'asset', format: 'zip_asset', delivery: 'external', external_url: 'http://pan.example/s/1' }),
    catalogItem({ id: 'cloud-none', name: 'Unlinked Pack', kind: 'asset', format: 'zip_asset', delivery: 'external', external_url: null }),
    catalogItem({ id: 'pic', name: 'Pictured', host: 'sketchup', preview_url: 'https://127.0.0.1:9/missing.png' }),
  ];
  const bridge = fakeBridge({
    bootstrap: { value: bootstrapPayload({ items, installations: [2024] }) },
    workspace_state: { value: workspaceState() },
    open_external_url: { error: '只允许打开 HTTPS 外部链接' },
  });
  const page = await open({ bridge });
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();

  const card = page.locator('.featured-grid .resource-card', { hasText: 'PS Plugin' });
  const badge = card.locator('.badge');
  assert.equal(await badge.textContent(), '不兼容 Photoshop 2024');
  assert.match(await badge.getAttribute('class'), /tone-danger/);
  assert.equal(await card.locator('.button-primary').isDisabled(), true);
  const ps = card.locator('[data-action="open-photoshop-download"]');
  assert.equal(await ps.textContent(), '下载 PS');
  assert.equal(await ps.getAttribute('aria-label'), '下载 PS（Photoshop）');
  assert.equal(await ps.getAttribute('title'), '打开百度网盘下载 Photoshop');
  const notice = page.locator('.notice');
  assert.match(await notice.getAttribute('class'), /tone-danger/);
  assert.equal(await notice.locator('strong').textContent(), '当前 Photoshop 版本不兼容');
  assert.equal(await page.locator('.chip-line').textContent(), '仅发现 PS 2024');
  assert.equal(await page.locator('.chip-state').textContent(), '不兼容');
  await page.screenshot({ path: join(artifactsDir, 'photoshop-2024-1440x900.png') });

  // The native side refuses a link that is not HTTPS; the refusal reaches status bar and toast.
  await page.click('.resource-card:has-text("Cloud Pack") [data-action="open-external"]');
  await page.locator('.toast', { hasText: '无法打开网盘：只允许打开 HTTPS 外部链接' }).waitFor();
  assert.equal(await statusText(page), '无法打开网盘：只允许打开 HTTPS 外部链接');
  const opened = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.command === 'open_external_url'));
  assert.deepEqual(opened, [{ command: 'open_external_url', args: { url: 'http://pan.example/s/1' } }]);

  const unlinked = page.locator('.resource-card', { hasText: 'Unlinked Pack' }).locator('.button-primary');
  assert.equal(await unlinked.textContent(), '未配置链接');
  assert.equal(await unlinked.isDisabled(), true);

  // A preview image that fails to load leaves the card with its mark.
  const art = page.locator('.resource-card', { hasText: 'Pictured' }).locator('.resource-art');
  await page.waitForFunction(() => document.querySelector('.resource-art.preview-failed') !== null);
  assert.equal(await art.locator('img').count(), 0);
  assert.equal(await art.locator('.art-mark').textContent(), 'PL');
  assert.equal(await art.locator('.art-mark').isVisible(), true);

  await ps.click();
  const calls = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.command === 'open_external_url'));
  assert.equal(calls.length, 2);
  assert.match(calls[1].args.url, /^https:\/\//);
  assertNoPageErrors(page);
});
