import assert from 'node:assert/strict';
import { test } from 'node:test';
import { familyList, presentFamilies } from '../../src/fonts.js';

// A small model of an engine: a family list is set in its first family that the system has.
function engine(installed) {
  const calls = [];
  const width = (list) => {
    calls.push(list);
    const used = familyList(list).find((name) => Object.hasOwn(installed, name));
    return installed[used];
  };
  return { width, calls };
}

test('the family list of a computed font-family value keeps its order and quotes', () => {
  assert.deepEqual(familyList('-apple-system, BlinkMacSystemFont,"PingFang SC" ,  sans-serif'), [
    '-apple-system',
    'BlinkMacSystemFont',
    '"PingFang SC"',
    'sans-serif',
  ]);
  assert.deepEqual(familyList(''), []);
  assert.deepEqual(familyList(undefined), []);
});

test('only the families the system lacks are left out, in their order, generic ones untouched', async (t) => {
  // "Same As Mono" is as wide as the monospace fallback: the serif one tells it apart.
  const installed = { monospace: 100, serif: 90, '"Noto Sans CJK SC"': 95, '"Same As Mono"': 100 };
  const cases = [
    {
      name: 'absent families go, present ones stay',
      families: ['-apple-system', '"PingFang SC"', '"Noto Sans CJK SC"', '"Segoe UI"', 'sans-serif'],
      kept: ['"Noto Sans CJK SC"', 'sans-serif'],
    },
    { name: 'a family as wide as one fallback', families: ['"Same As Mono"', 'sans-serif'], kept: ['"Same As Mono"', 'sans-serif'] },
    { name: 'nothing present but the generic family', families: ['"Microsoft YaHei"', 'system-ui', 'Sans-Serif'], kept: ['system-ui', 'Sans-Serif'] },
    { name: 'every family present', families: ['"Noto Sans CJK SC"', 'serif'], kept: ['"Noto Sans CJK SC"', 'serif'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { width, calls } = engine(installed);
      assert.deepEqual(presentFamilies(c.families, width), c.kept);
      assert.ok(
        calls.every((list) => !/^(system-ui|sans-serif|serif),/i.test(list)),
        `generic families are never measured: ${calls.join(' | ')}`,
      );
    });
  }
});
