// Keeps the keyboard focus and the scroll positions across a rebuild of the root's markup.
// A control is known by the data attributes that say what it does; after the rebuild the same
// control takes the focus again, else a control of the same row, else the page's heading.

const IDENTITY = ['nav', 'filter', 'select', 'action', 'itemId', 'taskId'];
const SCROLLERS = ['.main-view', '.item-panel'];

const attrName = (key) => `data-${key.replace(/[A-Z]/g, (ch) => `-${ch.toLowerCase()}`)}`;
const quoted = (value) => `"${String(value).replace(/["\\]/g, '\\$&')}"`;

function identitySelector(el) {
  const parts = IDENTITY.filter((key) => el.dataset?.[key] !== undefined).map(
    (key) => `[${attrName(key)}=${quoted(el.dataset[key])}]`,
  );
  return parts.length ? parts.join('') : null;
}

// What is focused and scrolled inside `root` before a rebuild.
export function captureFocus(root) {
  const scroll = SCROLLERS.map((sel) => root.querySelector(sel)?.scrollTop ?? 0);
  const el = root.ownerDocument.activeElement;
  if (!el || el === root || !root.contains(el)) return { scroll, focus: null };
  if (el.id === 'catalog-search') {
    return { scroll, focus: { search: true, caret: [el.selectionStart, el.selectionEnd] } };
  }
  const selector = identitySelector(el);
  const row = el.parentElement?.closest('[data-row]')?.dataset.row ?? null;
  const index = selector ? [...root.querySelectorAll(selector)].indexOf(el) : -1;
  return { scroll, focus: { selector, index, row, id: el.id || null } };
}

const usable = (el) => el && !el.disabled && !el.closest('[hidden]');

function firstControlOfRow(root, row) {
  if (row == null) return null;
  const box = [...root.querySelectorAll('[data-row]')].find((el) => el.dataset.row === row);
  return box ? [...box.querySelectorAll('button, input, [tabindex]')].find(usable) ?? null : null;
}

// Puts focus and scroll back after the rebuild. `viewChanged`: the rebuild shows another page,
// whose scroll starts at the top. `request`: a selector that an action asked to focus instead.
export function restoreFocus(root, mark, { viewChanged = false, request = null } = {}) {
  if (!viewChanged) {
    SCROLLERS.forEach((sel, i) => {
      const el = root.querySelector(sel);
      if (el && mark.scroll[i]) el.scrollTop = mark.scroll[i];
    });
  }
  const focus = mark.focus;
  if (request) {
    const wanted = root.querySelector(request);
    if (usable(wanted)) {
      wanted.focus({ preventScroll: true });
      return;
    }
  }
  if (!focus) return;
  if (focus.search) {
    const field = root.querySelector('#catalog-search');
    if (field) {
      field.focus({ preventScroll: true });
      const end = field.value.length;
      field.setSelectionRange(focus.caret[0] ?? end, focus.caret[1] ?? end);
      return;
    }
  }
  let target = null;
  if (focus.selector) {
    const all = root.querySelectorAll(focus.selector);
    target = all[focus.index] ?? all[0] ?? null;
  } else if (focus.id) {
    target = root.ownerDocument.getElementById(focus.id);
  }
  if (!usable(target)) target = viewChanged ? null : firstControlOfRow(root, focus.row);
  if (!usable(target)) target = root.querySelector('#page-heading');
  target?.focus({ preventScroll: true });
}
