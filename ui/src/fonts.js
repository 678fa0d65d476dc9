// The page's font families, trimmed to the ones this system has. The stylesheet names the fonts
// of every system the page runs on (macOS's first); a web engine searches again for a family it
// does not find at every size and weight the page uses, which on Linux made the page's first
// layout several times slower than with the families it finds. Leaving out a family the system
// lacks changes no glyph: the engine passes over it anyway.

// Families that every engine resolves itself; they are never measured and always kept.
const GENERIC = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded',
  'math',
  'emoji',
  'fangsong',
]);

// Latin of different widths and the page's own script: a family the system has sets at least
// one of them apart from both fallbacks below.
const PROBE = 'mmmWWWlli 0123 目录已同步';
const FALLBACKS = ['monospace', 'serif'];

// The names of a computed `font-family` value, in order ("-apple-system, \"PingFang SC\"").
export function familyList(value) {
  return String(value ?? '')
    .split(',')
    .map((name) => name.trim())
    .filter(Boolean);
}

// The families of `families` that the system has, in their order, with every generic family.
// `width(list)`: the width of the probe text set in the family list `list`. A family counts as
// present when it changes the probe's width against a fallback family put after it.
export function presentFamilies(families, width) {
  const fallbacks = FALLBACKS.map((generic) => [generic, width(generic)]);
  return families.filter(
    (name) => GENERIC.has(name.toLowerCase()) || fallbacks.some(([generic, w]) => width(`${name}, ${generic}`) !== w),
  );
}

// Sets the root element's families to those of its stylesheet that the system has. Changes
// nothing where the page cannot measure text or where every family is present.
export function trimFontFamilies(doc) {
  const root = doc?.documentElement;
  const view = doc?.defaultView;
  if (!root || typeof view?.getComputedStyle !== 'function') return;
  let context = null;
  try {
    context = doc.createElement('canvas').getContext('2d');
  } catch {
    return; // no canvas: nothing to measure with
  }
  if (!context || typeof context.measureText !== 'function') return;
  const families = familyList(view.getComputedStyle(root).fontFamily);
  const width = (list) => {
    context.font = `16px ${list}`;
    return context.measureText(PROBE).width;
  };
  const kept = presentFamilies(families, width);
  if (kept.length === 0 || kept.length === families.length) return;
  root.style.fontFamily = kept.join(', ');
}
