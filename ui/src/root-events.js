// The page's listeners. One set on the root, bound once: every render replaces the root's
// markup, and the events of the new controls reach these listeners on their way down to them:
// clicks by bubbling, typing and the preview images' load errors (which do not bubble) in the
// capture phase. Keys on the whole window.
import { listedItems } from './catalog-rules.js';
import { cycleTab } from './focus.js';
import { catalogItems } from './state.js';

const CLICKABLE = '[data-nav], [data-filter], [data-select], [data-action]';

// `ctx`: { root, state, render, runAction, sources, mirrorSettings, failedPreviews }
export function bindRoot(ctx) {
  const { root, state, render } = ctx;

  function reselectForList() {
    const list = listedItems(catalogItems(state), state.filter, state.query);
    if (list.length && !list.some((item) => item.id === state.selectedId)) state.selectedId = list[0].id;
  }

  function applySearch(field) {
    state.query = field.value;
    reselectForList();
    render();
  }

  function onClick(event) {
    const el = event.target?.closest?.(CLICKABLE);
    if (!el || !root.contains(el) || el.disabled) return;
    const { nav, filter, select, action } = el.dataset;
    if (nav !== undefined) {
      state.view = nav;
      state.mobileNavOpen = false;
      render();
    }
    if (filter !== undefined) {
      state.filter = filter;
      reselectForList();
      render();
    }
    if (select !== undefined) {
      state.selectedId = select;
      render();
    }
    if (action !== undefined) ctx.runAction(action, el);
  }

  function onInput(event) {
    const el = event.target;
    // While an input method composes a character the search field must stay in place; the text
    // is taken once the composition ends.
    if (el.id === 'catalog-search') {
      if (!event.isComposing) applySearch(el);
    } else if (el.id === 'bundle-path') {
      // The bundle path survives re-renders: it is kept in the state as it is typed.
      state.bundlePath = el.value;
    } else if (el.id === 'mirror-address') {
      ctx.mirrorSettings.edit(el.value);
    } else if (el.dataset?.sourceField !== undefined) {
      ctx.sources.edit(el.dataset.sourceField, el.value);
    }
  }

  function onCompositionEnd(event) {
    if (event.target?.id === 'catalog-search') applySearch(event.target);
  }

  // A preview image that fails is not fetched again; its card shows the placeholder mark.
  function onImageError(event) {
    const img = event.target;
    if (img?.tagName !== 'IMG' || !img.closest('.resource-art')) return;
    ctx.failedPreviews.add(img.getAttribute('src'));
    const art = img.parentElement;
    img.remove();
    art?.classList.remove('has-preview');
    art?.classList.add('preview-failed');
  }

  root.addEventListener('click', onClick);
  // In the capture phase, so that what reaches a field reaches the root before it.
  root.addEventListener('input', onInput, true);
  root.addEventListener('compositionend', onCompositionEnd, true);
  root.addEventListener('error', onImageError, true);
}

// `ctx`: { root, state, render, flow, dismissToast }
export function keyHandler(ctx) {
  const { root, state } = ctx;
  return function onKeyDown(event) {
    if (event.key === 'Tab' && !event.ctrlKey && !event.metaKey && !event.altKey) {
      if (cycleTab(root.ownerDocument, event.shiftKey)) event.preventDefault();
    } else if ((event.ctrlKey || event.metaKey) && String(event.key).toLowerCase() === 'k') {
      event.preventDefault();
      root.querySelector('#catalog-search')?.focus();
    } else if (event.key === 'Escape' && state.hostChoice) {
      ctx.flow.dismissHostChoice();
    } else if (event.key === 'Escape' && (state.mobileNavOpen || state.toast)) {
      // Escape closes the drawer and dismisses the toast.
      state.mobileNavOpen = false;
      if (state.toast) ctx.dismissToast();
      else ctx.render();
    }
  };
}
