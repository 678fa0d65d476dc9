import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { movedMirrors } from '../../src/mirror-settings.js';
import { installDom } from './dom.mjs';
import { flush, settingsApp as openSettings } from './fake-bridge.mjs';

let dom;
beforeEach(() => {
  dom = installDom();
});
afterEach(() => dom.close());

const POLICY = 'https://cache.studio.lan/q';

// A native side that keeps the user's list the way set_mirrors does: addresses that are not
// https:// or file:// are refused, one listed twice counts once, the policy's go first.
function mirrorNative(own) {
  const settings = () => ({
    mirrors: own,
    offline: false,
    policy_mirrors: [POLICY],
    effective_mirrors: [POLICY, ...own.filter((m) => m !== POLICY)],
    effective_offline: false,
  });
  return {
    mirror_settings: () => settings(),
    set_mirrors: ({ mirrors }) => {
      const bad = mirrors.find((m) => !/^(https|file):\/\//.test(m));
      if (bad) return new Error(`镜像地址必须以 https:// 或 file:// 开头：${bad}`);
      own = [...new Set(mirrors)];
      return settings();
    },
  };
}

const settingsApp = (own) => openSettings(dom, mirrorNative(own));

const q = (selector) => dom.document.querySelector(selector);
const mirrorRows = () =>
  [...dom.document.querySelectorAll('[data-row^="mirror:"]')].map((row) => [
    row.querySelector('.setting-title').textContent,
    row.querySelector('.setting-text').textContent,
    [...row.querySelectorAll('button')].map((b) => `${b.textContent}${b.disabled ? '×' : ''}`).join(' ') ||
      row.querySelector('.badge').textContent,
  ]);
const button = (action, address, direction) =>
  q(`[data-action="${action}"][data-mirror="${address}"]${direction ? `[data-direction="${direction}"]` : ''}`);

async function click(el) {
  el.click();
  await flush();
  await flush();
}

test('mirrors in the order they are tried: the policy\'s read-only first, the user\'s with order and removal', async () => {
  await settingsApp(['https://a.lan', 'file:///srv/b']);
  assert.equal(q('#mirrors-heading').textContent, '镜像');
  assert.deepEqual(mirrorRows(), [
    [POLICY, '第 1 个尝试 · 由管理员设定，不能在此更改', '管理策略'],
    ['https://a.lan', '第 2 个尝试', '上移× 下移 移除'],
    ['file:///srv/b', '第 3 个尝试', '上移 下移× 移除'],
  ]);
});

test('adding, moving and removing save the user\'s list through set_mirrors', async () => {
  const { app, bridge } = await settingsApp(['https://a.lan']);
  const field = q('#mirror-address');
  field.value = ' file:///Volumes/share/m ';
  field.dispatchEvent(new dom.window.Event('input'));
  app.render(); // a render in between keeps what was typed
  assert.equal(q('#mirror-address').value, ' file:///Volumes/share/m ');
  await click(q('[data-action="add-mirror"]'));
  assert.deepEqual(bridge.calls.at(-1), ['set_mirrors', { mirrors: ['https://a.lan', 'file:///Volumes/share/m'] }]);
  assert.equal(q('#mirror-address').value, '');
  assert.equal(q('.toast')?.textContent.includes('已添加镜像 file:///Volumes/share/m'), true);

  await click(button('move-mirror', 'file:///Volumes/share/m', '-1'));
  assert.deepEqual(bridge.calls.at(-1), ['set_mirrors', { mirrors: ['file:///Volumes/share/m', 'https://a.lan'] }]);
  assert.deepEqual(mirrorRows().map(([address]) => address), [POLICY, 'file:///Volumes/share/m', 'https://a.lan']);

  await click(button('remove-mirror', 'https://a.lan'));
  assert.deepEqual(bridge.calls.at(-1), ['set_mirrors', { mirrors: ['file:///Volumes/share/m'] }]);
  assert.deepEqual(mirrorRows().map(([address]) => address), [POLICY, 'file:///Volumes/share/m']);
});

test('a refused or repeated address stays in the field with the reason beside the form', async () => {
  const { bridge } = await settingsApp(['https://a.lan']);
  const add = async (text) => {
    const field = q('#mirror-address');
    field.value = text;
    field.dispatchEvent(new dom.window.Event('input'));
    await click(q('[data-action="add-mirror"]'));
  };
  await add('http://cache.lan');
  assert.equal(q('.mirror-form-error').textContent, '镜像地址必须以 https:// 或 file:// 开头：http://cache.lan');
  assert.equal(q('#mirror-address').value, 'http://cache.lan');
  await add('https://a.lan');
  assert.equal(q('.mirror-form-error').textContent, '镜像已存在：https://a.lan');
  assert.deepEqual(mirrorRows().map(([address]) => address), [POLICY, 'https://a.lan']);
  const calls = bridge.commands().filter((c) => c === 'set_mirrors').length;
  await add('   ');
  assert.equal(q('.mirror-form-error').textContent, '请填写镜像地址');
  assert.equal(bridge.commands().filter((c) => c === 'set_mirrors').length, calls, 'an empty field sends nothing');
});

test('movedMirrors swaps with the neighbour and leaves the ends in place', () => {
  const list = ['a', 'b', 'c'];
  assert.deepEqual(movedMirrors(list, 'b', -1), ['b', 'a', 'c']);
  assert.deepEqual(movedMirrors(list, 'b', 1), ['a', 'c', 'b']);
  assert.equal(movedMirrors(list, 'a', -1), list);
  assert.equal(movedMirrors(list, 'c', 1), list);
  assert.equal(movedMirrors(list, 'x', 1), list);
});
