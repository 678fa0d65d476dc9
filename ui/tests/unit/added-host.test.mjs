// A host that only the application's host list names: the page's rules judge its items by the
// floor year and year keys that come with it, with no change to the page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { actionDisabled, compatibilityBadge, hostAvailable } from '../../src/catalog-rules.js';
import { hostTargets, targetLine } from '../../src/helpers.js';
import { settingsRows } from '../../src/settings-rules.js';
import { installRefusal, previewTargetLabel } from '../../src/task-rules.js';
import { hostList } from './hosts.mjs';

const rhino = (installations) => ({
  id: 'rhino',
  name: 'Rhino',
  floorYear: 2023,
  minYearKey: 'min_rhino_year',
  maxYearKey: 'max_rhino_year',
  installations,
  refusal: null,
  refusalLabel: null,
});
const inst = (year) => ({ year, path: `/Applications/Rhino ${year}.app`, plugins_path: `/r${year}/PlugIns` });
const item = (fields = {}) => ({
  id: 'grid', kind: 'plugin', host: 'rhino', delivery: 'direct', coming_soon: false, sha256: 'a'.repeat(64), size_bytes: 1, ...fields,
});
const state = (installations) => ({
  hosts: [...hostList(), rhino(installations)],
  platform: 'macos',
  installed: [],
  downloads: [],
  previewMode: false,
});

test('an added host: badge, availability, refusal, target label and settings rows', () => {
  const cases = [
    // [installations, item fields, badge, available]
    [[inst(2022), inst(2024)], {}, ['兼容 Rhino 2024', 'success'], true],
    [[inst(2024)], { min_rhino_year: 2025 }, ['不兼容 Rhino 2024', 'danger'], true],
    [[inst(2022)], {}, ['不兼容 Rhino 2022', 'danger'], false],
    [[], {}, ['等待检测', 'warning'], false],
  ];
  for (const [installations, fields, [label, tone], available] of cases) {
    const st = state(installations);
    const it = item(fields);
    assert.deepEqual(compatibilityBadge(st, it), { label, tone }, label);
    assert.equal(hostAvailable(st, it), available, label);
    assert.equal(actionDisabled(st, it), !(available && tone === 'success'), label);
    assert.equal(installRefusal(st, it), null);
  }
  const st = state([inst(2024)]);
  assert.equal(previewTargetLabel(st, item()), 'Rhino 2024 / Plugins');
  assert.equal(previewTargetLabel(state([]), item()), '需要 Rhino 2023+');
  assert.match(targetLine(hostTargets(st)), / · Rhino 2024$/);
  const rows = settingsRows({ ...st, assetDir: '/a', statePath: '/s', source: 'src' });
  const titles = rows.map((row) => row.title);
  assert.deepEqual(titles.slice(titles.indexOf('Rhino 目标'), titles.indexOf('Rhino 目标') + 2), ['Rhino 目标', 'Rhino 插件目录']);
  assert.equal(rows.find((row) => row.title === 'Rhino 目标').text, 'Rhino 2024 · /Applications/Rhino 2024.app');
});
