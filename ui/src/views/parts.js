// Small markup pieces shared by the views.
import { escapeHtml as e } from '../helpers.js';

export function badgeHtml({ label, tone }, extra = '') {
  return `<span class="badge tone-${e(tone)}${extra ? ` ${extra}` : ''}">${e(label)}</span>`;
}

export function markText(kind) {
  return kind === 'asset' ? 'AS' : 'PL';
}

export function emptyState({ mark, heading, text, button }) {
  return `<div class="empty-state">
  <span class="empty-mark" aria-hidden="true">${e(mark)}</span>
  <h3>${e(heading)}</h3>
  <p>${e(text)}</p>
  ${button ?? ''}
</div>`;
}

export function pageHead({ kicker, heading, description, count }) {
  return `<header class="page-head">
  <div>
    <p class="kicker">${e(kicker)}</p>
    <h2>${e(heading)}</h2>
    ${description ? `<p class="page-desc">${e(description)}</p>` : ''}
  </div>
  ${count ?? ''}
</header>`;
}
