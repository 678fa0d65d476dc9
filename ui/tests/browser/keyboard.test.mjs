// The keyboard alone through a simulated install in preview mode. Its own browser: the fake
// clock that times the install holds for every page of a browser context.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useHarness } from './support.mjs';

const harness = useHarness();

// What the focused element is, by the attributes that identify a control.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const attrs = ['data-nav', 'data-action', 'data-item-id', 'data-task-id']
      .filter((a) => el.hasAttribute(a))
      .map((a) => `${a}=${el.getAttribute(a)}`);
    return attrs.length ? attrs.join(' ') : `#${el.id}`;
  });

test('preview install by keyboard: Tab during and after the simulated install never reaches the body', async () => {
  const page = await harness.newPage();
  // The simulated install's timers run only when the test says so.
  const start = new Date('2026-01-05T09:00:00Z');
  await page.clock.install({ time: start });
  await page.goto(`${harness.url}/`);
  await page.locator('.toast', { hasText: '已切换到内置预览数据' }).waitFor();
  await page.clock.pauseAt(new Date(start.getTime() + 30000));
  const install = page.locator('.catalog-grid [data-action="start-install"][data-item-id="su-panorama-exporter"]');
  assert.equal((await install.textContent()).trim(), '安装');
  await install.focus();
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), '#page-heading');

  const task = 'su-panorama-exporter@1.0.0';
  const cancel = `data-action=cancel-install data-task-id=${task}`;
  const frame = ['data-nav=discover', 'data-nav=installed', 'data-nav=downloads', 'data-nav=settings', 'data-action=refresh', '#catalog-search', '#help-button', 'data-action=open-app-update'];
  const walk = [];
  const tab = async (ms) => {
    await page.keyboard.press('Tab');
    walk.push(await focused(page));
    await page.clock.runFor(ms); // progress renders between the key presses
  };
  // While the install runs, the last control of the page hands the focus round to the first.
  for (let i = 0; i < 10; i += 1) await tab(200);
  assert.deepEqual(walk, [cancel, ...frame, cancel]);
  assert.equal(await page.locator('.task-row .badge').textContent(), '正在下载');
  // The install ends with "取消" focused: the button goes with its state, its row takes the focus.
  await page.clock.runFor(1000);
  assert.equal(await page.locator('.task-row .badge').textContent(), '已完成');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.row), `task:${task}`);
  for (let i = 0; i < 4; i += 1) await tab(200);
  assert.deepEqual(walk.slice(10), frame.slice(0, 4));
  assert.equal(walk.length, 14);
  assert.ok(!walk.includes('body'), walk.join(' | '));
  // Shift+Tab from the first control goes round to the last.
  await page.focus('[data-nav="discover"]');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'data-action=open-app-update');
  assert.deepEqual(page.errors.map(String), []);
});
