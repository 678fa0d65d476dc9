// The loader of the page: the catalog and hosts through `bootstrap` (or the preview data), the
// installed items and tasks through `workspace_state`, the holds and the managed policy.
import { errorText, friendlyError, useTaskStatuses } from './helpers.js';
import { hasBridge, invoke } from './bridge.js';
import { markOnce } from './render-loop.js';
import { applyPreviewData, applyPreviewWorkspace, selectFirstItem } from './state.js';

const RELOAD_TEXT = '正在重新检测 Photoshop、SketchUp、3ds Max 与目录…';

export function listOrEmpty(value) {
  return Array.isArray(value) ? value : [];
}

// A promise's outcome as a value, { ok, value } or { ok: false, error }: a call sent early and
// looked at later never counts as an unhandled rejection meanwhile.
export function settle(promise) {
  return promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );
}

// How long the start-up's load waits for its answer before it shows the loading placeholder.
// The native side has usually assembled the catalog before the page asks, so the answer comes
// within a few milliseconds; a placeholder rendered first would only flash, and would cost the
// window a whole layout and paint of its own before the catalog's. Under 0.1 s a wait reads as
// instant.
export const LOADING_GRACE_MS = 100;

// `promise`'s value if it settles within `ms`, else null.
function within(promise, ms) {
  let timer = null;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// `ctx`: { state, render, showToast, holdToast }
export function createLoader(ctx) {
  const { state, render, showToast } = ctx;
  let loadSeq = 0;
  let loadedBefore = false; // a load has run: the page shows something to replace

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

  // `asked`: the answer of a `workspace_state` already sent (see `load`). `quiet`: the caller
  // renders right after.
  async function refreshWorkspace({ asked = null, quiet = false } = {}) {
    if (state.previewMode) {
      if (!quiet) render();
      return;
    }
    const answer = await (asked ?? settle(invoke('workspace_state', {})));
    if (answer.ok) applyWorkspace(answer.value);
    else state.error = `读取任务状态失败：${errorText(answer.error)}`;
    if (state.installed.length) await refreshHolds();
    else state.holds = {};
    if (!quiet) render();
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
    state.hosts = listOrEmpty(payload.hosts);
    state.platform = payload.platform;
    state.source = payload.source;
    useTaskStatuses(payload.task_statuses);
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

  // The catalog and, sent with it rather than after its answer, the workspace: the native side
  // answers them in turn, and the workspace's answer is applied only after a catalog.
  async function load(forced) {
    const seq = ++loadSeq;
    const bridged = hasBridge();
    const boot = settle(askBootstrap(forced));
    const workspace = bridged ? settle(invoke('workspace_state', {})) : null;
    state.loading = true;
    state.error = null;
    if (forced) ctx.holdToast(RELOAD_TEXT);
    const first = !loadedBefore;
    loadedBefore = true;
    if (!first || (await within(boot, LOADING_GRACE_MS)) === null) render();
    const answer = await boot;
    markOnce('qelmar-catalog-answered');
    if (seq !== loadSeq) return; // a newer load has started; its outcome wins
    if (answer.ok) {
      applyPayload(answer.value);
      await refreshWorkspace({ asked: workspace, quiet: true });
      if (seq !== loadSeq) return;
    } else {
      applyFailure(answer.error, bridged);
    }
    state.loading = false;
    // A forced load's toast goes out with the load's own render: a second rebuild right after it
    // would lay the whole page out once more before the frame is painted.
    if (forced) showToast(state.previewMode ? '已切换到内置预览数据' : '检测完成');
    else render();
    // The first render of a live catalog, read by the window start-up benchmark (bench/).
    if (answer.ok) markOnce('qelmar-live-catalog');
  }

  return { load, refreshWorkspace, applyWorkspace, applyHolds, refreshHolds, loadPolicy };
}
