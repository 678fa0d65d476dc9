// Keeps the keyboard focus and the scroll positions across a rebuild of the root's markup.
// A control is known by the data attributes that say what it does; after the rebuild the same
// control takes the focus again, else the nearest remaining control of its row, else the row
// itself, else the page's heading. The focus never drops to the document's body.

const IDENTITY = ['nav', 'filter', 'select', 'action', 'itemId', 'taskId'];
const SCROLLERS = ['.main-view', '.item-panel'];
const CONTROLS = 'button, input, select, textarea, a[href], [tabindex]';

const attrName = (key) => `data-${key.replace(/[A-Z]/g, (ch) => `-${ch.toLowerCase()}`)}`;
const quoted = (value) => `"${String(value).replace(/["\\]/g, '\\$&')}"`;

function identitySelector(el) {
  const parts = IDENTITY.filter((key) => el.dataset?.[key] !== undefined).map(
    (key) => `[${attrName(key)}=${quoted(el.dataset[key])}]`,
  );
  return parts.length ? parts.join('') : null;
}

const rowBox = (root, row) => [...root.querySelectorAll('[data-row]')].find((el) => el.dataset.row === row) ?? null;
const rowControls = (box) => [...box.querySelectorAll(CONTROLS)];

// What is focused and scrolled inside `root` before a rebuild.
export function captureFocus(root) {
  const scroll = SCROLLERS.map((sel) => root.querySelector(sel)?.scrollTop ?? 0);
  const el = root.ownerDocument.activeElement;
  if (!el || el === root || !root.contains(el)) return { scroll, focus: null };
  if (el.id === 'catalog-search') {
    return { scroll, focus: { search: true, caret: [el.selectionStart, el.selectionEnd] } };
  }
  // A row that holds the focus itself (its last control went away in an earlier rebuild).
  if (el.dataset?.row !== undefined) return { scroll, focus: { row: el.dataset.row, rowItself: true } };
  const selector = identitySelector(el);
  const box = el.parentElement?.closest('[data-row]') ?? null;
  const row = box?.dataset.row ?? null;
  const index = selector ? [...root.querySelectorAll(selector)].indexOf(el) : -1;
  // The control's place among its row's controls, to find its nearest neighbour if it goes.
  const place = box ? rowControls(box).indexOf(el) : -1;
  return { scroll, focus: { selector, index, row, place, id: el.id || null } };
}

const usable = (el) => Boolean(el) && !el.disabled && !el.closest('[hidden]');

// The row's remaining control nearest to the place where the lost one stood: the one that now
// stands there (the later controls moved up), else the nearest one before it.
function nearestControlOfRow(box, place) {
  const controls = rowControls(box);
  const from = Math.min(Math.max(place, 0), controls.length - 1);
  for (let i = from; i >= 0; i -= 1) if (usable(controls[i])) return controls[i];
  return controls.slice(from + 1).find(usable) ?? null;
}

function focusRow(box) {
  if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
  box.focus({ preventScroll: true });
  return box.ownerDocument.activeElement === box;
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
  if (usable(target)) {
    target.focus({ preventScroll: true });
    return;
  }
  const box = !viewChanged && focus.row != null ? rowBox(root, focus.row) : null;
  if (box) {
    const near = focus.rowItself ? null : nearestControlOfRow(box, focus.place);
    if (near) {
      near.focus({ preventScroll: true });
      return;
    }
    if (focusRow(box)) return;
  }
  root.querySelector('#page-heading')?.focus({ preventScroll: true });
}

// The controls that Tab visits, in document order.
function tabbables(doc) {
  return [...doc.querySelectorAll(CONTROLS)].filter(
    (el) => el.tabIndex >= 0 && usable(el) && el.getClientRects().length > 0 && doc.defaultView.getComputedStyle(el).visibility !== 'hidden',
  );
}

// Tab from the last control goes round to the first, Shift+Tab from the first to the last, as
// in any native window: the focus does not leave the page for the document's body. Answers
// whether it moved the focus.
export function cycleTab(doc, backwards) {
  const list = tabbables(doc);
  if (!list.length) return false;
  const active = doc.activeElement;
  const inside = active && active !== doc.body && active !== doc.documentElement;
  const follows = (a, b) => Boolean(a.compareDocumentPosition(b) & a.DOCUMENT_POSITION_FOLLOWING);
  // Nothing in the wanted direction: wrap.
  const wraps = inside && (backwards ? !list.some((el) => follows(el, active)) : !list.some((el) => follows(active, el)));
  if (!wraps) return false;
  const target = backwards ? list.at(-1) : list[0];
  target.focus();
  return true;
}
