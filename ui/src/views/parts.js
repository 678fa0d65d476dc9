// Small markup pieces shared by the views.
import { escapeHtml as e } from '../helpers.js';

export function badgeHtml({ label, tone }, extra = '') {
  return `<span class="badge tone-${e(tone)}${extra ? ` ${extra}` : ''}">${e(label)}</span>`;
}

export function markText(kind) {
  return kind === 'asset' ? 'AS' : 'PL';
}

// `level`: the heading level, one below the heading of the section that holds the state.
export function emptyState({ mark, heading, text, button, level = 3 }) {
  return `<div class="empty-state">
  <span class="empty-mark" aria-hidden="true">${e(mark)}</span>
  <h${level}>${e(heading)}</h${level}>
  <p>${e(text)}</p>
  ${button ?? ''}
</div>`;
}

// The head of a page (its one h1, which takes the focus after a navigation) or of a section (h2).
export function pageHead({ kicker, heading, description, count, headingId = null, page = false }) {
  const tag = page ? 'h1' : 'h2';
  const attrs = page ? ' id="page-heading" tabindex="-1"' : headingId ? ` id="${headingId}"` : '';
  return `<header class="page-head">
  <div>
    <p class="kicker">${e(kicker)}</p>
    <${tag}${attrs}>${e(heading)}</${tag}>
    ${description ? `<p class="page-desc">${e(description)}</p>` : ''}
  </div>
  ${count ?? ''}
</header>`;
}
