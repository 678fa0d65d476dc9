import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clockText, isActiveTask, rateText, taskLabel, taskTone } from '../../src/helpers.js';
import { isCancellable, restartLabel, taskAnnouncement } from '../../src/task-rules.js';
import { addSample, bytesPerSecond, speedText } from '../../src/transfer-rate.js';

const MiB = 1048576;
const samplesOf = (pairs) => pairs.reduce((acc, [t, b]) => addSample(acc, t, b), []);

test('speed text over a 5 s window: unknown with one sample, a short span, a zero total or no progress', () => {
  const cases = [
    [[[0, 0]], 10 * MiB, ''],
    [[[0, 0], [499, MiB]], 10 * MiB, ''],
    [[[0, 0], [1000, 2 * MiB]], 0, ''],
    [[[0, MiB], [1000, MiB]], 10 * MiB, ''],
    [[[0, 0], [1000, 2 * MiB]], 10 * MiB, '2.0 MB/s · 剩余 0:04'],
    [[[0, 0], [1000, 13 * MiB]], 2000 * MiB, '13.0 MB/s · 剩余 2:33'],
    [[[0, 0], [2000, 2 * MiB], [6500, 4 * MiB]], 6 * MiB, '455 KB/s · 剩余 0:05'],
    [[[0, 5 * MiB], [1000, 6 * MiB], [2000, 0], [3000, MiB]], 10 * MiB, '1.0 MB/s · 剩余 0:09'], // started over
    [[[0, 0], [1000, 1024]], 8 * 1024 * MiB, '1 KB/s · 剩余 2330:10:07'],
  ];
  for (const [pairs, total, text] of cases) {
    const samples = samplesOf(pairs);
    assert.equal(speedText(samples, samples.at(-1).bytes, total), text, JSON.stringify(pairs));
  }
  assert.equal(bytesPerSecond(samplesOf([[0, 0], [6000, MiB]])), null, 'the older sample left the window');
});

test('rate and clock texts', () => {
  assert.deepEqual([0, 512 * 1024, 12.4 * MiB, 1536 * MiB].map(rateText), ['1 KB/s', '512 KB/s', '12.4 MB/s', '1.5 GB/s']);
  assert.deepEqual([0, 42, 59.2, 600, 3599, 3600, 3725].map(clockText), ['0:00', '0:42', '1:00', '10:00', '59:59', '1:00:00', '1:02:05']);
});

test('cancelled tasks: label, tone, not active, restart; which rows can be cancelled', () => {
  assert.deepEqual([taskLabel('cancelled'), taskTone('cancelled'), isActiveTask({ status: 'cancelled' })], ['已取消', 'neutral', false]);
  const statuses = ['queued', 'downloading', 'installing', 'waiting_for_installer', 'completed', 'failed', 'cancelled'];
  assert.deepEqual(statuses.map((status) => isCancellable({ status })), [true, true, true, false, false, false, false]);
  assert.deepEqual(statuses.map((status) => restartLabel({ status })), [null, null, null, null, null, '重试安装', '重新开始']);
});

test('task announcements: once per stage and per quarter of the download, none for completed or failed', () => {
  let mark;
  const said = [];
  const rows = [
    { status: 'queued', downloaded_bytes: 0 },
    ...Array.from({ length: 100 }, (_, i) => ({ status: 'downloading', downloaded_bytes: i + 1 })),
    { status: 'installing', downloaded_bytes: 100 },
    { status: 'installing', downloaded_bytes: 100 },
    { status: 'completed', downloaded_bytes: 100 },
  ];
  for (const row of rows) {
    const next = taskAnnouncement(mark, { ...row, total_bytes: 100 }, 'A');
    if (next) {
      said.push(next.text);
      mark = next.mark;
    }
  }
  assert.deepEqual(said, ['A 排队中', 'A 正在下载 1%', 'A 正在下载 25%', 'A 正在下载 50%', 'A 正在下载 75%', 'A 正在下载 100%', 'A 正在安装']);
});
