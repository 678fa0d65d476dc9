import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { createAppUpdate, updateErrorText } from '../../src/app-update.js';
import { initialState } from '../../src/state.js';

// A fake updater and process on a bare `window`; every call is recorded. `check` answers from
// the queue `checks` (a handle, null, or an Error that rejects with its message).
function fakeNative() {
  const calls = [];
  const native = {
    calls,
    checks: [],
    install: async () => {},
    relaunch: async () => {},
    close: async () => {},
  };
  globalThis.window = {
    qelmar: {
      updater: {
        async check(options) {
          calls.push(['check', options]);
          const answer = native.checks.shift();
          if (answer instanceof Error) throw answer.message;
          return answer ?? null;
        },
        downloadAndInstall(handle, onProgress) {
          calls.push(['downloadAndInstall', handle]);
          return native.install(onProgress);
        },
        close(handle) {
          calls.push(['close', handle]);
          return native.close(handle);
        },
      },
      process: {
        relaunch() {
          calls.push(['relaunch']);
          return native.relaunch();
        },
      },
    },
  };
  return native;
}

// The controller's side: the state record, and every render and toast as it happens.
function controller() {
  const state = initialState();
  const log = { renders: [], toasts: [] };
  const snap = () => ({ ...state.appUpdate });
  const ctx = {
    state,
    render: () => log.renders.push(snap()),
    showToast: (text, ms) => log.toasts.push([text, ms]),
  };
  return { state, log, update: createAppUpdate(ctx) };
}

const handle = (rid, version = '0.2.0', body = '修复若干问题') => ({ rid, version, body, currentVersion: '0.1.5', date: null });
const closed = (native) => native.calls.filter(([name]) => name === 'close').map(([, h]) => h.rid);

let saved;
beforeEach(() => {
  saved = globalThis.window;
});
afterEach(() => {
  globalThis.window = saved;
});

test('update errors are reduced to three texts', () => {
  const MISSING = '更新清单尚未发布';
  const UNREACHABLE = '暂时无法连接更新服务器';
  const OTHER = '客户端更新检查失败';
  const cases = [
    ['HTTP status client error (404 Not Found) for url (https://d.example/latest.json)', MISSING],
    ['Resource NOT FOUND', MISSING],
    ['更新暂未发布', MISSING],
    ['404 after a connect timeout', MISSING], // a missing manifest wins over the network words
    ['error sending request: operation timed out', UNREACHABLE],
    ['Timeout was reached', UNREACHABLE],
    ['Network is unreachable', UNREACHABLE],
    ['Could not connect to server', UNREACHABLE],
    ['Could not fetch a valid release JSON from the remote', UNREACHABLE],
    ['dns error: failed to lookup address information', UNREACHABLE],
    ['update endpoint did not respond with a successful status code', OTHER],
    ['the `signature` field was not set on the updater response', OTHER],
    ['', OTHER],
  ];
  for (const [error, text] of cases) assert.equal(updateErrorText(error), text, error);
  assert.equal(updateErrorText(new Error('request timed out')), UNREACHABLE, 'an Error counts by its message');
  assert.equal(updateErrorText({ message: 'Not Found' }), MISSING);
});

test('checks: silent ones show no toast; manual ones toast; the pending handle is released only when replaced', async () => {
  const native = fakeNative();
  const { state, log, update } = controller();

  native.checks.push(handle(1));
  const running = update.check();
  assert.equal(state.appUpdate.status, 'checking', 'the check renders "checking" before it is answered');
  assert.equal(log.renders.at(-1).status, 'checking');
  await running;
  assert.deepEqual(native.calls[0], ['check', { timeout: 8000 }]);
  assert.deepEqual(state.appUpdate, {
    status: 'available', version: '0.2.0', notes: '修复若干问题', downloadedBytes: 0, totalBytes: 0, error: null,
  });
  assert.equal(update.hasPending(), true);
  assert.deepEqual(log.toasts, [], 'the silent check never toasts');

  // The same native update found again is kept; a different one replaces and releases it, and a
  // failed release does not matter.
  native.checks.push(handle(1));
  await update.check({ manual: true });
  assert.deepEqual(closed(native), []);
  native.close = async () => {
    throw 'already gone';
  };
  native.checks.push(handle(2, '0.3.0', null));
  await update.check({ manual: true });
  assert.deepEqual(closed(native), [1]);
  assert.equal(state.appUpdate.notes, null);
  assert.deepEqual(log.toasts, [['发现客户端新版本 v0.2.0', 4200], ['发现客户端新版本 v0.3.0', 4200]]);

  // No update: the handle is forgotten without a release.
  native.checks.push(null);
  await update.check({ manual: true });
  assert.equal(update.hasPending(), false);
  assert.deepEqual(closed(native), [1]);
  assert.equal(state.appUpdate.status, 'current');
  assert.equal(state.appUpdate.version, null);
  assert.deepEqual(log.toasts.at(-1), ['当前已经是最新版本', undefined]);

  // A failure: the reduced text in the state and, for a manual check, as a toast.
  native.checks.push(new Error('HTTP 404 Not Found'));
  await update.check();
  assert.deepEqual([state.appUpdate.status, state.appUpdate.error], ['error', '更新清单尚未发布']);
  assert.equal(log.toasts.length, 3, 'silent again');
  native.checks.push(new Error('operation timed out'));
  await update.check({ manual: true });
  assert.deepEqual(log.toasts.at(-1), ['暂时无法连接更新服务器', 4200]);

  // A check clears the old error while it runs.
  native.checks.push(null);
  const again = update.check();
  assert.equal(state.appUpdate.error, null);
  await again;
});

test('no second check while one runs or an update installs', async () => {
  const native = fakeNative();
  const { update } = controller();
  let answer;
  native.install = () => new Promise(() => {}); // never settles
  window.qelmar.updater.check = () => new Promise((resolve) => (answer = resolve));
  const first = update.check({ manual: true });
  await update.check({ manual: true });
  update.openFromBell();
  answer(handle(1));
  await first;
  update.install();
  await update.check({ manual: true });
  await update.install();
  assert.deepEqual(native.calls.map(([name]) => name), ['downloadAndInstall']);
});

test('install: progress with percentage, the finish notice, then the restart', async () => {
  const native = fakeNative();
  const { state, log, update } = controller();
  native.checks.push(handle(7));
  await update.check();
  let progress;
  let done;
  native.install = (onProgress) => {
    progress = onProgress;
    return new Promise((resolve) => (done = resolve));
  };
  const before = log.renders.length;
  const installing = update.install();
  assert.deepEqual(native.calls.at(-1), ['downloadAndInstall', handle(7)]);
  assert.deepEqual(log.renders.at(-1), {
    status: 'downloading', version: '0.2.0', notes: '修复若干问题', downloadedBytes: 0, totalBytes: 0, error: null,
  });
  progress({ event: 'Started', data: { contentLength: 1000 } });
  progress({ event: 'Progress', data: { chunkLength: 300 } });
  progress({ event: 'Progress', data: { chunkLength: 200 } });
  assert.deepEqual([state.appUpdate.downloadedBytes, state.appUpdate.totalBytes], [500, 1000]);
  progress({ event: 'Finished' });
  assert.equal(state.appUpdate.downloadedBytes, 1000);
  assert.equal(log.renders.length - before, 5, '"downloading", then one render per notice');
  assert.ok(!native.calls.some(([name]) => name === 'relaunch'), 'no restart before the install completes');
  done();
  await installing;
  assert.equal(native.calls.at(-1)[0], 'relaunch');
  assert.equal(state.appUpdate.status, 'downloading');
  assert.deepEqual(log.toasts, []);
});

test('install without a known length; a failed install; install without a found update', async () => {
  const native = fakeNative();
  const { state, log, update } = controller();

  // Without a pending update the install checks first and stops when there is none.
  await update.install();
  assert.deepEqual(native.calls.map(([name]) => name), ['check']);
  assert.deepEqual(log.toasts, [['当前已经是最新版本', undefined]]);

  native.checks.push(handle(3));
  native.install = async (onProgress) => {
    onProgress({ event: 'Started', data: {} });
    onProgress({ event: 'Progress', data: { chunkLength: 4096 } });
    assert.deepEqual([state.appUpdate.downloadedBytes, state.appUpdate.totalBytes], [4096, 0]);
    onProgress({ event: 'Finished' });
    assert.equal(state.appUpdate.downloadedBytes, 4096, 'without a total the count stays');
    throw 'signature verification failed';
  };
  await update.install();
  assert.deepEqual(native.calls.map(([name]) => name), ['check', 'check', 'downloadAndInstall']);
  assert.deepEqual([state.appUpdate.status, state.appUpdate.error], ['error', '更新失败：客户端更新检查失败']);
  assert.deepEqual(log.toasts.at(-1), ['更新失败：客户端更新检查失败', 5200]);
  assert.equal(update.hasPending(), true, 'the found update stays for another try');

  native.install = async () => {
    throw 'error decoding response body: connection reset';
  };
  await update.install();
  assert.deepEqual(log.toasts.at(-1), ['更新失败：暂时无法连接更新服务器', 5200]);
  assert.ok(!native.calls.some(([name]) => name === 'relaunch'));
});

test('the bell opens the settings page for a found update and checks otherwise; preview mode only answers', async () => {
  const native = fakeNative();
  const { state, log, update } = controller();
  state.mobileNavOpen = true;
  update.openFromBell();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(native.calls.map(([name]) => name), ['check']);
  assert.deepEqual(log.toasts, [['当前已经是最新版本', undefined]]);

  native.checks.push(handle(1));
  await update.check();
  update.openFromBell();
  assert.deepEqual([state.view, state.mobileNavOpen], ['settings', false]);
  assert.equal(native.calls.length, 2, 'no check when an update is already found');

  globalThis.window = {};
  const preview = controller();
  await preview.update.check();
  await preview.update.check({ manual: true });
  await preview.update.install();
  assert.deepEqual(preview.log.toasts, [['预览模式不执行客户端更新检查', undefined], ['预览模式不执行客户端更新', undefined]]);
  assert.equal(preview.state.appUpdate.status, 'idle');
  assert.deepEqual(preview.log.renders, []);
});
