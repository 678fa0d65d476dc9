// The loader of the page: the catalog and hosts through `bootstrap` (or the preview data), the
// installed items and tasks through `workspace_state`, the holds and the managed policy.
import { errorText, friendlyError } from './helpers.js';
import { hasBridge, invoke } from './bridge.js';
import { applyPreviewData, applyPreviewWorkspace, selectFirstItem } from './state.js';

const LIVE_CATALOG_MARK = 'qelmar-live-catalog';
const RELOAD_TEXT = '正在重新检测 Photoshop、SketchUp、3ds Max 与目录…';

export function listOrEmpty(value) {
  return Array.isArray(value) ? value : [];
}

// `ctx`: { state, render, showToast, holdToast }
export function createLoader(ctx) {
  const { state, render, showToast } = ctx;
  let loadSeq = 0;

  function applyWorkspace(ws) {
    state.installed = listOrEmpty(ws?.installed);
    state.downloads = listOrEmpty(ws?.downloads).map((row) => ({
      ...row,
      error: row.error ? friendlyError(row.error) : row.error ?? null,
    }));
    state.assetDir = ws?.asset_dir ?? state.assetDir;
    state.statePath = ws?.state_path ?? state.statePath;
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

  function applyPayload(payload) {
    state.catalog = payload.catalog;
    state.installations = listOrEmpty(payload.installations);
    state.sketchupInstallations = listOrEmpty(payload.sketchup_installations);
    state.threeDsMaxInstallations = listOrEmpty(payload.three_ds_max_installations);
    state.platform = payload.platform;
    state.source = payload.source;
    state.previewMode = false;
    state.error = null;
    selectFirstItem(state);
  }

  function applyFailure(failure, bridged) {
    applyPreviewData(state);
    state.previewMode = !bridged;
    state.error = bridged ? `桌面桥接加载失败：${errorText(failure)}` : null;
    selectFirstItem(state);
    applyPreviewWorkspace(state);
  }

  async function askBootstrap(forced) {
    const payload = await invoke('bootstrap', { forceRefresh: forced });
    if (!payload || typeof payload !== 'object' || !Array.isArray(payload.catalog?.items)) {
      throw new Error('bootstrap 返回的目录无效');
    }
    return payload;
  }

  async function load(forced) {
    const seq = ++loadSeq;
    state.loading = true;
    state.error = null;
    if (forced) ctx.holdToast(RELOAD_TEXT);
    render();
    const bridged = hasBridge();
    let payload = null;
    let failure = null;
    try {
      payload = await askBootstrap(forced);
    } catch (err) {
      failure = err;
    }
    if (seq !== loadSeq) return; // a newer load has started; its outcome wins
    if (!failure) {
      applyPayload(payload);
      await refreshWorkspace();
      if (seq !== loadSeq) return;
    } else {
      applyFailure(failure, bridged);
    }
    state.loading = false;
    render();
    // The first render of a live catalog, read by the window start-up benchmark (bench/).
    if (!failure && globalThis.performance?.getEntriesByName?.(LIVE_CATALOG_MARK).length === 0) {
      globalThis.performance.mark(LIVE_CATALOG_MARK);
    }
    if (forced) showToast(state.previewMode ? '已切换到内置预览数据' : '检测完成');
  }

  return { load, refreshWorkspace, applyWorkspace, applyHolds, refreshHolds, loadPolicy };
}
