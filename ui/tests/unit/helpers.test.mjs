import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { withHosts } from './hosts.mjs';
import { ruleCases } from './rule-cases.mjs';
import {
  compareVersions,
  effectiveVersion,
  escapeHtml,
  friendlyError,
  hostTargets,
  photoshopTargetText,
  platformLabel,
  sizeText,
  targetChipState,
  targetLine,
  taskLabel,
  taskTone,
} from '../../src/helpers.js';
import { ICON_NAMES, icon } from '../../src/icons.js';
import { previewTaskStatuses } from '../../src/preview-data.js';

test('escapeHtml replaces the five markup characters', () => {
  assert.equal(escapeHtml(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#039;&amp;&#039;&lt;/a&gt;');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(42), '42');
});

test('friendly error text', () => {
  const advice = '没有权限写入安装目标目录，请关闭当前程序，右键最新版本程序选择“以管理员身份运行”，再点击“重试安装”。';
  const cases = [
    ['Access is denied. (os error 5)', advice],
    ['OS ERROR 5', advice],
    ['写入失败：拒绝访问。', advice],
    ['io error: Permission Denied', advice],
    [new Error('permission denied: /x'), advice],
    ['os error 2', 'os error 2'],
    ['下载失败', '下载失败'],
    [new Error('boom'), 'boom'],
    [42, '42'],
  ];
  for (const [input, expected] of cases) assert.equal(friendlyError(input), expected, String(input));
});

test('size text', () => {
  const cases = [
    [0, '1 KB'],
    [1, '1 KB'],
    [511, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [10485759, '10.0 MB'],
    [10485760, '10 MB'],
    [44040192, '42 MB'],
    [null, '1 KB'],
  ];
  for (const [bytes, expected] of cases) assert.equal(sizeText(bytes), expected, String(bytes));
});

test('version comparison: every case of the table shared with the command line', () => {
  const { cases } = ruleCases('version-order');
  assert.ok(cases.length > 0);
  for (const [a, b, expected] of cases) assert.equal(compareVersions(a, b), expected, `${a} vs ${b}`);
});

test('effective version prefers the latest release', () => {
  assert.equal(effectiveVersion({ version: '1.0', latest_release: { version: '2.0' } }), '2.0');
  assert.equal(effectiveVersion({ version: '1.0', latest_release: null }), '1.0');
});

const ps = (year) => ({ year, path: `/ps${year}`, executable: 'x', plugins_path: 'p' });
const su = (year) => ({ year, path: `/su${year}`, executable: 'x', plugins_path: 'p' });
const max = (year) => ({ year, path: `/max${year}`, executable: 'x', scripts_path: 's' });

test('targets: text, line and chip state', () => {
  const cases = [
    // [photoshop, sketchup, 3ds max, ps text, line, chip]
    [[ps(2025)], [su(2021)], [max(2024)], 'Photoshop 2025', 'Photoshop 2025 · SketchUp 2021 · 3ds Max 2024', '可用'],
    [[ps(2024)], [], [], '仅发现 PS 2024', '仅发现 PS 2024', '不兼容'],
    [[], [], [], '未检测到 PS 2025+', '未检测到 PS 2025+', '待检测'],
    [[ps(2024), ps(2026), ps(2025)], [su(2020)], [], 'Photoshop 2026', 'Photoshop 2026 · SketchUp 2020', '部分可用'],
    [[], [su(2019), su(2020)], [max(2023)], '未检测到 PS 2025+', '未检测到 PS 2025+ · SketchUp 2020 · 3ds Max 2023', '不兼容'],
    [[], [su(2021), su(2025)], [], '未检测到 PS 2025+', '未检测到 PS 2025+ · SketchUp 2025', '部分可用'],
  ];
  for (const [installations, sketchupInstallations, threeDsMaxInstallations, text, line, chip] of cases) {
    const targets = hostTargets(withHosts({ installations, sketchupInstallations, threeDsMaxInstallations, platform: 'windows' }));
    assert.equal(photoshopTargetText(targets), text);
    assert.equal(targetLine(targets), line);
    assert.equal(targetChipState(targets), chip);
  }
});

test('task labels and tones', () => {
  const cases = [
    ['queued', '排队中', 'warning'],
    ['downloading', '正在下载', 'warning'],
    ['installing', '正在安装', 'warning'],
    ['waiting_for_installer', '等待系统安装器', 'warning'],
    ['completed', '已完成', 'success'],
    ['failed', '失败', 'danger'],
    ['paused', 'paused', 'neutral'],
  ];
  for (const [status, label, tone] of cases) {
    assert.equal(taskLabel(status), label);
    assert.equal(taskTone(status), tone);
  }
});

test('platform label', () => {
  assert.equal(platformLabel('macos'), 'macOS');
  assert.equal(platformLabel('windows'), 'Windows');
  assert.equal(platformLabel('linux'), '当前平台');
});

test('the ten icons are 24x24 line drawings; unknown names draw "more"', () => {
  assert.deepEqual(ICON_NAMES, ['grid', 'plug', 'download', 'settings', 'refresh', 'search', 'help', 'bell', 'check', 'more']);
  for (const name of ICON_NAMES) {
    const svg = icon(name);
    assert.match(svg, /viewBox="0 0 24 24"/);
    assert.match(svg, /stroke="currentColor"/);
    assert.match(svg, /stroke-width="1.7"/);
  }
  assert.equal(icon('nope'), icon('more'));
});

test('the preview task statuses are the application table; a waiting task names its host', () => {
  const shared = JSON.parse(readFileSync(new URL('../../../tests/data/task_statuses.json', import.meta.url), 'utf8'));
  assert.deepEqual(previewTaskStatuses(), shared);
  assert.equal(taskLabel('waiting_for_host', 'SketchUp'), '等待 SketchUp 退出');
  assert.equal(taskLabel('waiting_for_host'), '等待宿主软件退出');
  assert.equal(taskLabel('installing', 'SketchUp'), '正在安装');
});
