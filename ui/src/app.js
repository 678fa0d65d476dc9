// The page controller: start-up, loading through the bridge, toasts, rendering and binding.
import { createAppUpdate } from './app-update.js';
import { appVersion, hasBridge, invoke, listen, openExternal } from './bridge.js';
import { listedItems } from './catalog-rules.js';
import { PHOTOSHOP_DOWNLOAD_URL, TOAST_MS } from './config.js';
import { errorText, friendlyError } from './helpers.js';
import { createInstallFlow } from './install-flow.js';
import {
  applyPreviewData,
  applyPreviewWorkspace,
  catalogItems,
  findItem,
  initialState,
  selectFirstItem,
} from './state.js';
import { renderApp } from './views/frame.js';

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
  const appUpdate = createAppUpdate({ state, render, scheduleRender, showToast });

  // ---- rendering and binding ----

  let frameRender = null;

  function cancelScheduledRender() {
    if (frameRender === null) return;
    const win = globalThis.window;
    if (win?.cancelAnimationFrame) win.cancelAnimationFrame(frameRender);
    else clearTimeout(frameRender);
    frameRender = null;
  }

  function render() {
    cancelScheduledRender();
    // A render caused by something else than typing (a progress event, a toast) must not take
    // the search field away from the user who is typing in it.
    const field = root.querySelector('#catalog-search');
    const typing = field && root.ownerDocument.activeElement === field;
    const caret = typing ? [field.selectionStart, field.selectionEnd] : null;
    root.innerHTML = renderApp(state, failedPreviews, { hasPendingUpdate: appUpdate.hasPending() });
    bind();
    if (typing) {
      const next = root.querySelector('#catalog-search');
      if (next) {
        next.focus({ preventScroll: true });
        const end = next.value.length;
        next.setSelectionRange(caret[0] ?? end, caret[1] ?? end);
      }
    }
  }

  // Renders once before the next frame however often it is asked: download progress arrives
  // once per 64 KiB block, far more often than the page can be rebuilt.
  function scheduleRender() {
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
    const caret = field.selectionStart ?? field.value.length;
    state.query = field.value;
    reselectForList();
    render();
    const next = root.querySelector('#catalog-search');
    if (next) {
      next.focus({ preventScroll: true });
      next.setSelectionRange(caret, caret);
    }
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
    for (const el of root.querySelectorAll('[data-action]')) {
      el.addEventListener('click', () => runAction(el.dataset.action, el));
    }
  }

  // ---- toast ----

  function showToast(text, ms = TOAST_MS) {
    state.toast = text;
    clearTimeout(toastTimer);
    render();
    toastTimer = setTimeout(() => {
      toastTimer = null;
      state.toast = null;
      render();
    }, ms);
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
      state.installations = listOrEmpty(payload.installations);
      state.sketchupInstallations = listOrEmpty(payload.sketchup_installations);
      state.threeDsMaxInstallations = listOrEmpty(payload.three_ds_max_installations);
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
      showToast(state.error, 5200);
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
    'open-app-update': () => appUpdate.openFromBell(),
    'check-app-update': () => appUpdate.check({ manual: true }),
    'install-app-update': () => appUpdate.install(),
  };

  function runAction(name, el) {
    actions[name]?.(el);
  }

  // ---- keyboard and start-up ----

  function onKeyDown(event) {
    if ((event.ctrlKey || event.metaKey) && String(event.key).toLowerCase() === 'k') {
      event.preventDefault();
      root.querySelector('#catalog-search')?.focus();
    } else if (event.key === 'Escape' && state.mobileNavOpen) {
      state.mobileNavOpen = false;
      render();
    }
  }

  async function start() {
    globalThis.window.addEventListener('keydown', onKeyDown);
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

  return { state, render, start, load, refreshWorkspace, showToast, runAction, onTaskUpdate, actions, flow, appUpdate };
}
