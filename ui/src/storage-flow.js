// The storage row of the settings page: how much the workspace takes on disk, and the cleanup
// that the user confirms in the page before anything is deleted.
import { invoke } from './bridge.js';
import { friendlyError, sizeText } from './helpers.js';
import { previewStorageUsage } from './preview-data.js';

// Backups kept per item and whether package files and partial downloads go, for "清理".
export const CLEANUP_ARGS = { keepBackups: 1, removeDownloads: true };

export function freedText(bytes) {
  // Nothing freed reads as nothing, not as the smallest size text.
  return Number(bytes) > 0 ? `已释放 ${sizeText(bytes)}` : '已释放 0 KB';
}

// `ctx`: { state, render, showToast, requestFocus }
export function createStorageFlow(ctx) {
  const { state, render, showToast } = ctx;
  let seq = 0;
  let previewCleaned = false;

  function previewCleanup() {
    const removed = previewCleaned ? 0 : 15;
    const before = previewStorageUsage(previewCleaned).total_bytes;
    previewCleaned = true;
    return { freed_bytes: before - previewStorageUsage(true).total_bytes, removed_files: removed };
  }

  const set = (fields) => {
    state.storage = { ...state.storage, ...fields };
  };

  async function load() {
    const mine = ++seq;
    set({ status: 'loading', error: null });
    render();
    try {
      const usage = state.previewMode ? previewStorageUsage(previewCleaned) : await invoke('storage_usage', {});
      if (mine !== seq) return;
      set({ status: 'ready', usage });
    } catch (err) {
      if (mine !== seq) return;
      set({ status: 'error', error: friendlyError(err) });
    }
    render();
  }

  function ask() {
    if (state.storage.status !== 'ready' || state.storage.cleaning) return;
    set({ confirming: true });
    ctx.requestFocus('[data-action="cancel-cleanup"]');
    render();
  }

  function dismiss() {
    set({ confirming: false });
    ctx.requestFocus('[data-action="cleanup-storage"]');
    render();
  }

  async function confirm() {
    if (state.storage.cleaning) return;
    set({ confirming: false, cleaning: true });
    ctx.requestFocus('[data-action="cleanup-storage"]');
    render();
    try {
      const result = state.previewMode ? previewCleanup() : await invoke('cleanup_storage', { ...CLEANUP_ARGS });
      set({ cleaning: false });
      showToast(freedText(result?.freed_bytes));
    } catch (err) {
      set({ cleaning: false });
      showToast(`清理失败：${friendlyError(err)}`, 5200, 'danger');
    }
    await load();
  }

  return { load, ask, dismiss, confirm };
}
