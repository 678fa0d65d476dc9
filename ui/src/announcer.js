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

export function createAnnouncer(root) {
  const doc = root.ownerDocument;
  const parent = root.parentNode ?? doc.body;
  const polite = region(doc, parent, 'live-status', { role: 'status', 'aria-live': 'polite', 'aria-atomic': 'true' });
  const alert = region(doc, parent, 'live-alert', { role: 'alert', 'aria-atomic': 'true' });
  return {
    polite: (text) => say(polite, text),
    alert: (text) => say(alert, text),
  };
}
