// The render loop of the page: rebuilding the root from the state record, the frame-paced render
// that progress events use, the toast and its timer, and what the status line says aloud.
import { TOAST_MS } from './config.js';
import { captureFocus, restoreFocus } from './focus.js';
import { documentTitle, renderApp, statusSummary } from './views/frame.js';

// Marks a start-up moment in the page's performance timeline once (the window's start-up trace
// reads the "qelmar-" marks).
export function markOnce(name) {
  const perf = globalThis.performance;
  if (typeof perf?.getEntriesByName !== 'function' || typeof perf.mark !== 'function') return;
  try {
    if (perf.getEntriesByName(name).length === 0) perf.mark(name);
  } catch {
    // a timeline that keeps no marks (a test's fake clock) has nothing to say
  }
}

// Resolves once the next frame has been painted: a timer queued from the frame's callback runs
// after that frame's layout and paint. A window that draws no frames (hidden) resolves after
// `latestMs` all the same; a page without frames at once.
export function afterNextPaint(latestMs = 100) {
  const win = globalThis.window;
  if (typeof win?.requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => {
    const latest = win.setTimeout(resolve, latestMs);
    win.requestAnimationFrame(() =>
      win.setTimeout(() => {
        win.clearTimeout(latest);
        resolve();
      }, 0),
    );
  });
}

// `ctx`: { root, state, announce, failedPreviews, hasPendingUpdate: () => boolean,
//          onViewEntered: (view) => void }
export function createRenderLoop(ctx) {
  const { root, state, announce, failedPreviews } = ctx;
  let frameRender = null;
  let renderedView = null;
  // The toast as last rendered: it slides in once when it appears, not again on every render.
  let renderedToast = null;
  let focusRequest = null; // a selector that the next render focuses
  let spokenStatus = null;
  let spokenError = null;
  let pointerHeld = false; // a press is under way: progress renders wait until it is a click
  let heldRender = false;
  let toastTimer = null;

  function requestFocus(selector) {
    focusRequest = selector;
  }

  function cancelScheduledRender() {
    if (frameRender === null) return;
    const win = globalThis.window;
    if (win?.cancelAnimationFrame) win.cancelAnimationFrame(frameRender);
    else clearTimeout(frameRender);
    frameRender = null;
  }

  // Says what changed in the status line: failures at once, the rest politely.
  function speakStatus() {
    const { text } = statusSummary(state);
    if (state.error && state.error !== spokenError) announce.alert(state.error);
    else if (!state.error && text !== spokenStatus) announce.polite(text);
    spokenError = state.error;
    spokenStatus = text;
  }

  // Rebuilds the root. Whatever caused it (a click, a toast, a progress event), the focused
  // control, the search caret and the scroll positions stay where the user left them.
  function render() {
    cancelScheduledRender();
    const mark = captureFocus(root);
    const viewChanged = renderedView !== null && renderedView !== state.view;
    const toastKey = state.toast ? `${state.toastTone}:${state.toast}` : null;
    const toastEntering = toastKey !== null && toastKey !== renderedToast;
    renderedToast = toastKey;
    root.innerHTML = renderApp(state, failedPreviews, { hasPendingUpdate: ctx.hasPendingUpdate(), toastEntering });
    restoreFocus(root, mark, { viewChanged, request: focusRequest });
    focusRequest = null;
    const doc = root.ownerDocument;
    const title = documentTitle(state);
    if (doc.title !== title) doc.title = title;
    renderedView = state.view;
    speakStatus();
    markOnce('qelmar-first-render');
    if (viewChanged) ctx.onViewEntered(state.view);
  }

  // Renders once before the next frame however often it is asked: download progress arrives
  // once per 64 KiB block, far more often than the page can be rebuilt. While a pointer is
  // pressed the render waits for the release, so that the press still ends as a click on the
  // same element.
  function scheduleRender() {
    if (pointerHeld) {
      heldRender = true;
      return;
    }
    if (frameRender !== null) return;
    const run = () => {
      frameRender = null;
      render();
    };
    const win = globalThis.window;
    frameRender = win?.requestAnimationFrame ? win.requestAnimationFrame(run) : setTimeout(run, 16);
  }

  function onPointer(event) {
    if (event.type === 'pointerdown') {
      pointerHeld = true;
      return;
    }
    pointerHeld = false;
    if (heldRender) {
      heldRender = false;
      // After the click that this release completes has been dispatched.
      setTimeout(scheduleRender, 0);
    }
  }

  // ---- toast ----

  // `tone`: "danger" for a failure, which looks different and is announced at once.
  function showToast(text, ms = TOAST_MS, tone = 'info') {
    state.toast = text;
    state.toastTone = tone;
    clearTimeout(toastTimer);
    render();
    // A failure toast follows the status line's error and says it in full.
    if (tone === 'danger') announce.alert(text);
    else announce.polite(text);
    toastTimer = setTimeout(dismissToast, ms);
  }

  // A toast that stays until the next one replaces it (the next render shows it).
  function holdToast(text) {
    clearTimeout(toastTimer);
    toastTimer = null;
    state.toast = text;
  }

  function dismissToast() {
    clearTimeout(toastTimer);
    toastTimer = null;
    state.toast = null;
    render();
  }

  return { render, scheduleRender, requestFocus, onPointer, showToast, holdToast, dismissToast };
}
