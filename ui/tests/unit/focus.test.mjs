import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { captureFocus, restoreFocus } from '../../src/focus.js';
import { installDom } from './dom.mjs';

let dom;
beforeEach(() => {
  dom = installDom();
});
afterEach(() => dom.close());

const heading = '<h1 id="page-heading" tabindex="-1">下载与安装</h1>';
const row = (buttons) =>
  `<article data-row="task:a"><p>A</p>${buttons.map((b) => `<button type="button" data-action="${b}" data-item-id="a">${b}</button>`).join('')}</article>`;

const describe = (el) => el.dataset?.action ?? (el.dataset?.row !== undefined ? `row ${el.dataset.row}` : el.id || el.tagName);

// Before and after markup; the control focused before; where the focus goes after the rebuild.
const CASES = [
  ['the same control again', [row(['retry', 'cancel'])], 'cancel', [row(['retry', 'cancel'])], 'cancel'],
  ['the control now in its place', [row(['cancel', 'details'])], 'cancel', [row(['retry', 'details'])], 'retry'],
  ['the one before it when it was the last', [row(['details', 'cancel'])], 'cancel', [row(['details'])], 'details'],
  ['the row when it has no control left', [row(['cancel'])], 'cancel', [row([])], 'row task:a'],
  ['the heading when the row went too', [row(['cancel'])], 'cancel', [], 'page-heading'],
];

for (const [name, before, focusedAction, after, wanted] of CASES) {
  test(`a rebuild hands the focus to ${name}`, () => {
    dom.root.innerHTML = heading + before.join('');
    dom.root.querySelector(`[data-action="${focusedAction}"]`).focus();
    const mark = captureFocus(dom.root);
    dom.root.innerHTML = heading + after.join('');
    restoreFocus(dom.root, mark);
    assert.equal(describe(dom.document.activeElement), wanted);
  });
}

test('a focused row keeps the focus across rebuilds; on another page the heading takes it', () => {
  dom.root.innerHTML = heading + row(['cancel']);
  dom.root.querySelector('[data-action="cancel"]').focus();
  let mark = captureFocus(dom.root);
  dom.root.innerHTML = heading + row([]);
  restoreFocus(dom.root, mark);
  mark = captureFocus(dom.root);
  dom.root.innerHTML = heading + row([]);
  restoreFocus(dom.root, mark);
  assert.equal(describe(dom.document.activeElement), 'row task:a');
  dom.root.innerHTML = heading + row(['cancel']);
  dom.root.querySelector('[data-action="cancel"]').focus();
  mark = captureFocus(dom.root);
  dom.root.innerHTML = heading + row([]);
  restoreFocus(dom.root, mark, { viewChanged: true });
  assert.equal(describe(dom.document.activeElement), 'page-heading');
});
