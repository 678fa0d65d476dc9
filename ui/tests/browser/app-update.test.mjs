import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bootstrapPayload, catalogItem, fakeBridge, workspaceState } from './fake-bridge.mjs';
import { useHarness } from './support.mjs';

const harness = useHarness();

const HANDLE = { rid: 41, version: '0.2.0', body: '修复目录同步', currentVersion: '0.1.5', date: '2026-12-01T00:00:00Z' };

async function openLive(answers) {
  const page = await harness.newPage({
    bridge: fakeBridge({
      bootstrap: { value: bootstrapPayload({ items: [catalogItem({ id: 'tolvik', name: 'Qelmar ps插件端' })], installations: [2025] }) },
      workspace_state: { value: workspaceState() },
      ...answers,
    }),
  });
  // Every toast that ever shows, in order.
  await page.addInitScript(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const text = document.querySelector('.toast')?.textContent;
      if (text && window.__toasts.at(-1) !== text) window.__toasts.push(text);
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${harness.url}/`);
  return page;
}

const calls = (page) => page.evaluate(() => window.__nativeCalls.map((c) => c.command));
const row = (page) => page.locator('.setting-row').first();

test('a found update shows on the bell and the settings row; installing it shows progress and restarts', async () => {
  const page = await openLive({
    'updater.check': { value: HANDLE },
    'updater.install': {
      hold: true,
      notices: [
        { event: 'Started', data: { contentLength: 4000 } },
        { event: 'Progress', data: { chunkLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 1000 } },
      ],
    },
  });
  const bell = page.locator('.bell.has-update');
  await bell.waitFor();
  assert.equal(await bell.getAttribute('title'), '发现客户端 v0.2.0');
  assert.equal(await bell.getAttribute('aria-label'), '发现客户端更新');
  assert.equal(await bell.locator('.bell-dot').count(), 1);
  assert.deepEqual(await calls(page), ['updater.check']);
  assert.deepEqual(await page.evaluate(() => window.__nativeCalls[0].args), { timeout: 8000 });

  await bell.click();
  assert.equal(await page.locator('.context-line strong').textContent(), '设置');
  assert.equal(await row(page).locator('.setting-text').textContent(), '当前版本 v0.1.5 · 修复目录同步');
  assert.equal(await row(page).locator('.badge').textContent(), '发现 v0.2.0');
  await row(page).locator('button', { hasText: '立即更新' }).click();
  await row(page).locator('.badge', { hasText: '更新中 50%' }).waitFor();
  assert.equal(await row(page).locator('button').isDisabled(), true);
  assert.equal(await row(page).locator('button').textContent(), '更新中…');
  assert.equal(await page.locator('.bell.has-update').count(), 0);

  await page.evaluate(() => window.__finishUpdate());
  await row(page).locator('.badge', { hasText: '更新中 100%' }).waitFor();
  await page.waitForFunction(() => window.__nativeCalls.some((c) => c.command === 'process.relaunch'));
  assert.deepEqual(await calls(page), ['updater.check', 'updater.downloadAndInstall', 'process.relaunch']);
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['检测完成'], 'neither the silent check nor the install toasts');
  assert.deepEqual(page.errors.map(String), []);
});

test('a missing update manifest: silent at start-up, then a manual check from the bell toasts it', async () => {
  const page = await openLive({ 'updater.check': { error: 'HTTP status client error (404 Not Found)' } });
  await page.locator('.toast', { hasText: '检测完成' }).waitFor();
  await page.click('[data-nav="settings"]');
  await row(page).locator('.badge', { hasText: '检查失败' }).waitFor();
  assert.equal(await row(page).locator('.setting-text').textContent(), '当前版本 v0.1.5 · 更新清单尚未发布');
  assert.equal(await page.locator('.bell').getAttribute('title'), '检查客户端更新');

  await page.evaluate(() => window.__setAnswer('updater.check', { error: 'error sending request: operation timed out' }));
  await page.click('.bell');
  await page.locator('.toast', { hasText: '暂时无法连接更新服务器' }).waitFor();
  assert.equal(await row(page).locator('button').textContent(), '重试检查');
  assert.deepEqual(await page.evaluate(() => window.__toasts.slice(1)), ['暂时无法连接更新服务器']);
  assert.deepEqual(page.errors.map(String), []);
});
