import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clockText, isActiveTask, rateText, taskLabel, taskTone } from '../../src/helpers.js';
import { isCancellable, restartLabel, taskAnnouncement } from '../../src/task-rules.js';
import { addSample, speedText } from '../../src/transfer-rate.js';
import { ruleCases } from './rule-cases.mjs';

const samplesOf = (pairs) => pairs.reduce((acc, [t, b]) => addSample(acc, t, b), []);

test('speed, rate and clock texts: every case of the table shared with the command line', () => {
  const table = ruleCases('transfer-rate');
  for (const c of table.speed) {
    const samples = samplesOf(c.samples);
    assert.equal(speedText(samples, samples.at(-1)?.bytes ?? 0, c.total), c.text, c.name);
  }
  for (const [rate, text] of table.rate) assert.equal(rateText(rate), text, String(rate));
  for (const [seconds, text] of table.clock) assert.equal(clockText(seconds), text, String(seconds));
});

test('a clock text rounds a part of a second up', () => {
  assert.deepEqual([0.2, 59.2].map(clockText), ['0:01', '1:00']);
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
