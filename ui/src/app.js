// The page controller: start-up, loading through the bridge, toasts, rendering and binding.
import { createAnnouncer } from './announcer.js';
import { createAppUpdate } from './app-update.js';
import { appVersion, hasBridge, invoke, listen, openExternal } from './bridge.js';
import { listedItems } from './catalog-rules.js';
import { PHOTOSHOP_DOWNLOAD_URL, TOAST_MS } from './config.js';
import { errorText, friendlyError } from './helpers.js';
import { captureFocus, cycleTab, restoreFocus } from './focus.js';
import { createInstallFlow } from './install-flow.js';
import {
  applyPreviewData,
  applyPreviewWorkspace,
  catalogItems,
  findItem,
  initialState,
  selectFirstItem,
} from './state.js';
import { createSourcesFlow } from './sources-flow.js';
import { createStorageFlow } from './storage-flow.js';
import { createFileCheckFlow } from './file-check-flow.js';
import { createBundleImport } from './bundle-import.js';
import { createMirrorSettings } from './mirror-settings.js';
import { documentTitle, renderApp, statusSummary } from './views/frame.js';

const TASK_EVENT = 'install-task-updated';
const LIVE_CATALOG_MARK = 'qelmar-live-catalog';

function listOrEmpty(value) {
  return Array.isArray(value) ? value : [];
}

export function createApp(root, { now = () => Date.now() } = {}) {
  const state = initialState();
  const failedPreviews = new Set(); // preview images that failed once are not fetched again
  let toastTimer = null;
  let unlisten = null;
  let loadSeq = 0;
  const nowSeconds = () => Math.floor(now() / 1000);
  const announce = createAnnouncer(root);
  const appUpdate = createAppUpdate({ state, render, scheduleRender, showToast });
  const storage = createStorageFlow({ state, render, showToast, requestFocus });
  const sources = createSourcesFlow({ state, render, showToast, requestFocus, reloadCatalog: () => load(false) });
  const files = createFileCheckFlow({ state, render, showToast });
  const mirrorSettings = createMirrorSettings({ state, render, showToast });
  const bundleImport = createBundleImport({ state, render, showToast, root, reload: () => load(true) });

  // ---- rendering and binding ----

  let frameRender = null;
  let renderedView = null;
  // The toast as last rendered: it slides in once when it appears, not again on every render.
  let renderedToast = null;
  let focusRequest = null; // a selector that the next render focuses
  let spokenStatus = null;
  let spokenError = null;
  let pointerHeld = false; // a press is under way: progress renders wait until it is a click
  let heldRender = false;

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
    root.innerHTML = renderApp(state, failedPreviews, { hasPendingUpdate: appUpdate.hasPending(), toastEntering });
    bind();
    restoreFocus(root, mark, { viewChanged, request: focusRequest });
    focusRequest = null;
    const doc = root.ownerDocument;
    const title = documentTitle(state);
    if (doc.title !== title) doc.title = title;
    const enteredSettings = viewChanged && state.view === 'settings';
    renderedView = state.view;
    speakStatus();
    if (enteredSettings) {
      queueMicrotask(() => storage.load());
      queueMicrotask(() => sources.load());
      queueMicrotask(() => mirrorSettings.load());
    }
    if (enteredSettings && hasBridge() && state.policy === null) queueMicrotask(loadPolicy);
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

  function reselectForList() {
    const list = listedItems(catalogItems(state), state.filter, state.query);
    if (list.length && !list.some((item) => item.id === state.selectedId)) state.selectedId = list[0].id;
  }

  function applySearch(field) {
    state.query = field.value;
    reselectForList();
    render();
  }

  function bind() {
    for (const img of root.querySelectorAll('.resource-art img')) {
      img.addEventListener('error', () => {
        failedPreviews.add(img.getAttribute('src'));
        const art = img.parentElement;
        img.remove();
        art?.classList.remove('has-preview');
        art?.classList.add('preview-failed');
      });
    }
    for (const el of root.querySelectorAll('[data-nav]')) {
      el.addEventListener('click', () => {
        state.view = el.dataset.nav;
        state.mobileNavOpen = false;
        render();
      });
    }
    for (const el of root.querySelectorAll('[data-filter]')) {
      el.addEventListener('click', () => {
        state.filter = el.dataset.filter;
        reselectForList();
        render();
      });
    }
    for (const el of root.querySelectorAll('[data-select]')) {
      el.addEventListener('click', () => {
        state.selectedId = el.dataset.select;
        render();
      });
    }
    const search = root.querySelector('#catalog-search');
    if (search) {
      // While an input method composes a character the field must stay in place; the text is
      // taken once the composition ends.
      search.addEventListener('input', (event) => {
        if (!event.isComposing) applySearch(search);
      });
      search.addEventListener('compositionend', () => applySearch(search));
    }
    // The bundle path survives re-renders: it is kept in the state as it is typed.
    root.querySelector('#bundle-path')?.addEventListener('input', (event) => {
      state.bundlePath = event.target.value;
    });
    for (const el of root.querySelectorAll('[data-action]')) {
      el.addEventListener('click', () => runAction(el.dataset.action, el));
    }
    for (const el of root.querySelectorAll('[data-source-field]')) {
      el.addEventListener('input', () => sources.edit(el.dataset.sourceField, el.value));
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

  function dismissToast() {
    clearTimeout(toastTimer);
    toastTimer = null;
    state.toast = null;
    render();
  }

  // ---- loading ----

  function applyWorkspace(ws) {
    state.installed = listOrEmpty(ws?.installed);
    state.downloads = listOrEmpty(ws?.downloads).map((row) => ({
      ...row,
      error: row.error ? friendlyError(row.error) : row.error ?? null,
    }));
    state.assetDir = ws?.asset_dir ?? state.assetDir;
    state.statePath = ws?.state_path ?? state.statePath;
  }

  async function refreshWorkspace() {
    if (state.previewMode) {
      render();
      return;
    }
    try {
      applyWorkspace(await invoke('workspace_state', {}));
    } catch (err) {
      state.error = `读取任务状态失败：${errorText(err)}`;
    }
    if (state.installed.length) await refreshHolds();
    else state.holds = {};
    render();
  }

  // What the administrator's policy fixes, for the settings page; a program without the command
  // counts as unmanaged.
  async function loadPolicy() {
    try {
      state.policy = await invoke('managed_policy', {});
    } catch {
      state.policy = { managed_keys: [], disable_self_update: false, blocked_items: [], error: null };
    }
    render();
  }

  // The held items (item id -> version kept), asked only when something is installed; a
  // program without holds leaves the map empty.
  function applyHolds(list) {
    state.holds = Object.fromEntries(listOrEmpty(list).map((hold) => [hold.item_id, hold.version ?? null]));
  }

  async function refreshHolds() {
    try {
      applyHolds(await invoke('list_holds', {}));
    } catch {
      state.holds = {};
    }
  }

  // Holds or releases an installed item at its installed version.
  async function toggleHold(itemId) {
    const record = state.installed.find((entry) => entry.item_id === itemId);
    if (!record) return;
    const held = Object.hasOwn(state.holds ?? {}, itemId);
    try {
      applyHolds(await invoke('set_hold', { itemId, hold: !held, version: record.version }));
      showToast(held ? '已解除锁定' : `已锁定 v${record.version}`);
    } catch (err) {
      showToast(`无法更改锁定：${friendlyError(err)}`, 5200, 'danger');
    }
    render();
  }

  async function load(forced) {
    const seq = ++loadSeq;
    state.loading = true;
    state.error = null;
    if (forced) {
      clearTimeout(toastTimer);
      toastTimer = null;
      state.toast = '正在重新检测 Photoshop、SketchUp、3ds Max 与目录…';
    }
    render();
    const bridged = hasBridge();
    let payload = null;
    let failure = null;
    try {
      payload = await invoke('bootstrap', { forceRefresh: forced });
      if (!payload || typeof payload !== 'object' || !Array.isArray(payload.catalog?.items)) {
        throw new Error('bootstrap 返回的目录无效');
      }
    } catch (err) {
      failure = err;
    }
    if (seq !== loadSeq) return; // a newer load has started; its outcome wins
    if (!failure) {
      state.catalog = payload.catalog;
      state.hosts = listOrEmpty(payload.hosts);
      state.platform = payload.platform;
      state.source = payload.source;
      state.previewMode = false;
      state.error = null;
      selectFirstItem(state);
      await refreshWorkspace();
      if (seq !== loadSeq) return;
    } else {
      applyPreviewData(state);
      state.previewMode = !bridged;
      state.error = bridged ? `桌面桥接加载失败：${errorText(failure)}` : null;
      selectFirstItem(state);
      applyPreviewWorkspace(state);
    }
    state.loading = false;
    render();
    // The first render of a live catalog, read by the window start-up benchmark (bench/).
    if (!failure && globalThis.performance?.getEntriesByName?.(LIVE_CATALOG_MARK).length === 0) {
      globalThis.performance.mark(LIVE_CATALOG_MARK);
    }
    if (forced) showToast(state.previewMode ? '已切换到内置预览数据' : '检测完成');
  }

  // ---- links and actions ----

  async function openLink(url, successText, failurePrefix) {
    try {
      await openExternal(url);
      showToast(successText);
    } catch (err) {
      state.error = `${failurePrefix}：${friendlyError(err)}`;
      render();
      showToast(state.error, 5200, 'danger');
    }
  }

  // Opens the cloud-drive share of an externally delivered item.
  function openItemLink(item) {
    const url = String(item.external_url ?? '').trim();
    if (!url) {
      showToast('该素材还没有配置网盘分享链接', 4200);
      return;
    }
    openLink(url, '已打开网盘分享页', '无法打开网盘');
  }

  const flow = createInstallFlow({
    state,
    render,
    scheduleRender,
    showToast,
    refreshWorkspace,
    applyWorkspace,
    openItemLink,
    nowSeconds,
    nowMs: now,
    announce,
    requestFocus,
  });
  const { onTaskUpdate } = flow;

  const actions = {
    refresh: () => load(true),
    'toggle-nav': () => {
      state.mobileNavOpen = !state.mobileNavOpen;
      render();
    },
    'clear-filters': () => {
      state.query = '';
      state.filter = 'all';
      selectFirstItem(state);
      render();
    },
    'view-details': (el) => {
      state.selectedId = el.dataset.itemId ?? null;
      state.view = 'discover';
      render();
    },
    'open-external': (el) => {
      const item = findItem(state, el.dataset.itemId);
      if (item) openItemLink(item);
    },
    'open-photoshop-download': () =>
      openLink(PHOTOSHOP_DOWNLOAD_URL, '已打开 Photoshop 下载网盘', '无法打开 Photoshop 下载网盘'),
    'start-install': (el) => flow.startInstall(el.dataset.itemId),
    'retry-install': (el) => flow.startInstall(el.dataset.itemId),
    'uninstall-item': (el) => flow.uninstall(el.dataset.itemId),
    'cancel-install': (el) => flow.cancel(el.dataset.taskId),
    'restore-previous': (el) => flow.restorePrevious(el.dataset.itemId),
    'toggle-hold': (el) => toggleHold(el.dataset.itemId),
    'host-choice-now': () => flow.changeNow(),
    'host-choice-later': () => flow.installWhenHostQuits(),
    'host-choice-cancel': () => flow.dismissHostChoice(),
    'verify-item': (el) => files.verify(el.dataset.itemId),
    'repair-item': (el) => files.repair(el.dataset.itemId),
    'cleanup-storage': () => storage.ask(),
    'confirm-cleanup': () => storage.confirm(),
    'cancel-cleanup': () => storage.dismiss(),
    'add-catalog-source': () => sources.add(),
    'remove-catalog-source': (el) => sources.remove(el.dataset.sourceName),
    'import-bundle': () => bundleImport.run(),
    'toggle-offline': () => mirrorSettings.toggleOffline(),
    'open-app-update': () => appUpdate.openFromBell(),
    'check-app-update': () => appUpdate.check({ manual: true }),
    'install-app-update': () => appUpdate.install(),
  };

  function runAction(name, el) {
    actions[name]?.(el);
  }

  // ---- keyboard and start-up ----

  function onKeyDown(event) {
    if (event.key === 'Tab' && !event.ctrlKey && !event.metaKey && !event.altKey) {
      if (cycleTab(root.ownerDocument, event.shiftKey)) event.preventDefault();
    } else if ((event.ctrlKey || event.metaKey) && String(event.key).toLowerCase() === 'k') {
      event.preventDefault();
      root.querySelector('#catalog-search')?.focus();
    } else if (event.key === 'Escape' && state.hostChoice) {
      flow.dismissHostChoice();
    } else if (event.key === 'Escape' && (state.mobileNavOpen || state.toast)) {
      // Escape closes the drawer and dismisses the toast.
      state.mobileNavOpen = false;
      if (state.toast) dismissToast();
      else render();
    }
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

  async function start() {
    const win = globalThis.window;
    win.addEventListener('keydown', onKeyDown);
    for (const type of ['pointerdown', 'pointerup', 'pointercancel']) win.addEventListener(type, onPointer, true);
    render();
    if (hasBridge()) {
      try {
        if (unlisten) unlisten();
        unlisten = null;
        unlisten = await listen(TASK_EVENT, onTaskUpdate);
      } catch {
        unlisten = null;
      }
      try {
        const version = await appVersion();
        if (typeof version === 'string' && version) state.appVersion = version;
      } catch {
        // the built-in version stays
      }
    }
    await load(true);
    await appUpdate.check();
  }

  return { state, render, start, load, refreshWorkspace, showToast, runAction, onTaskUpdate, actions, flow, appUpdate, storage, sources, files };
}
