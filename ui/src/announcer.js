// The two live regions of the page. They sit beside the root element, outside the markup that
// every render rebuilds, and only their text changes: screen readers hear the status line and
// task progress politely, and failures at once.

function region(doc, parent, id, attrs) {
  let el = doc.getElementById(id);
  if (!el) {
    el = doc.createElement('div');
    el.id = id;
    el.className = 'visually-hidden';
    for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
    parent.appendChild(el);
  }
  return el;
}

// A text equal to the current one is changed by a trailing no-break space, so that it is heard
// again.
function say(el, text) {
  if (!text) return;
  el.textContent = el.textContent === text ? `${text}\u00a0` : text;
}

// Texts given during one task are said together, in order, once that task ends: a render that
// changes the status line and a task's stage in the same moment loses neither.
function batched(el) {
  let pending = [];
  return (text) => {
    // A text that another one repeats is said once, in the longer form.
    if (!text || pending.some((said) => said.includes(text))) return;
    const first = pending.length === 0;
    pending = [...pending.filter((said) => !text.includes(said)), text];
    if (!first) return;
    queueMicrotask(() => {
      say(el, pending.join('，'));
      pending = [];
    });
  };
}

export function createAnnouncer(root) {
  const doc = root.ownerDocument;
  const parent = root.parentNode ?? doc.body;
  const polite = region(doc, parent, 'live-status', { role: 'status', 'aria-live': 'polite', 'aria-atomic': 'true' });
  const alert = region(doc, parent, 'live-alert', { role: 'alert', 'aria-atomic': 'true' });
  return { polite: batched(polite), alert: batched(alert) };
}
