// The page controller: builds the state record, the render loop, the loader, the flows and the
// actions, binds the root's listeners once, and runs the start-up.
import { createActions, createLinks } from './actions.js';
import { createAnnouncer } from './announcer.js';
import { createAppUpdate } from './app-update.js';
import { appVersion, hasBridge, listen } from './bridge.js';
import { createBundleImport } from './bundle-import.js';
import { createFileCheckFlow } from './file-check-flow.js';
import { createInstallFlow } from './install-flow.js';
import { createLoader } from './loader.js';
import { createMirrorSettings } from './mirror-settings.js';
import { afterNextPaint, createRenderLoop } from './render-loop.js';
import { bindRoot, keyHandler } from './root-events.js';
import { createSourcesFlow } from './sources-flow.js';
import { initialState } from './state.js';
import { createStorageFlow } from './storage-flow.js';

const TASK_EVENT = 'install-task-updated';

export function createApp(root, { now = () => Date.now() } = {}) {
  const state = initialState();
  const failedPreviews = new Set(); // preview images that failed once are not fetched again
  let unlisten = null;
  const nowSeconds = () => Math.floor(now() / 1000);
  const announce = createAnnouncer(root);

  // The settings page asks for its figures each time it is entered.
  function onViewEntered(view) {
    if (view !== 'settings') return;
    queueMicrotask(() => storage.load());
    queueMicrotask(() => sources.load());
    queueMicrotask(() => mirrorSettings.load());
    if (hasBridge() && state.policy === null) queueMicrotask(loader.loadPolicy);
  }

  const loop = createRenderLoop({
    root,
    state,
    announce,
    failedPreviews,
    hasPendingUpdate: () => appUpdate.hasPending(),
    onViewEntered,
  });
  const { render, scheduleRender, requestFocus, showToast } = loop;
  const loader = createLoader({ state, render, showToast, holdToast: loop.holdToast });
  const load = (forced) => loader.load(forced);
  const appUpdate = createAppUpdate({ state, render, scheduleRender, showToast });
  const storage = createStorageFlow({ state, render, showToast, requestFocus });
  const sources = createSourcesFlow({ state, render, showToast, requestFocus, reloadCatalog: () => load(false) });
  const files = createFileCheckFlow({ state, render, showToast });
  const mirrorSettings = createMirrorSettings({ state, render, showToast });
  const bundleImport = createBundleImport({ state, render, showToast, root, reload: () => load(true) });
  const links = createLinks({ state, render, showToast });
  const flow = createInstallFlow({
    state,
    render,
    scheduleRender,
    showToast,
    refreshWorkspace: loader.refreshWorkspace,
    applyWorkspace: loader.applyWorkspace,
    openItemLink: links.openItemLink,
    nowSeconds,
    nowMs: now,
    announce,
    requestFocus,
  });
  const { onTaskUpdate } = flow;
  const { actions, runAction } = createActions({
    state,
    render,
    showToast,
    loader,
    links,
    flow,
    files,
    storage,
    sources,
    bundleImport,
    mirrorSettings,
    appUpdate,
  });
  bindRoot({ root, state, render, runAction, sources, mirrorSettings, failedPreviews });
  const onKeyDown = keyHandler({ root, state, render, flow, dismissToast: loop.dismissToast });

  // Subscribes to the task events and asks for the version without waiting for either: the
  // version's answer comes before the catalog's, and the first render is the load's own.
  function askVersion() {
    if (!hasBridge()) return Promise.resolve();
    return appVersion().then(
      (version) => {
        if (typeof version === 'string' && version) state.appVersion = version;
      },
      () => {}, // the built-in version stays
    );
  }

  function subscribe() {
    if (!hasBridge()) return;
    if (unlisten) unlisten();
    unlisten = null;
    listen(TASK_EVENT, onTaskUpdate).then(
      (stop) => {
        unlisten = stop;
      },
      () => {
        unlisten = null;
      },
    );
  }

  async function start() {
    const win = globalThis.window;
    win.addEventListener('keydown', onKeyDown);
    for (const type of ['pointerdown', 'pointerup', 'pointercancel']) win.addEventListener(type, loop.onPointer, true);
    subscribe();
    const versionKnown = askVersion();
    await load(true);
    await versionKnown;
    // The silent check renders its status at once: after the catalog's first frame is on the
    // screen, not as a second layout of the whole page before it.
    await afterNextPaint();
    await appUpdate.check();
  }

  const { refreshWorkspace } = loader;
  return { state, render, start, load, refreshWorkspace, showToast, runAction, onTaskUpdate, actions, flow, appUpdate, storage, sources, files };
}
