// Checking an installed item's files against what its install recorded ("检查文件") and putting
// the changed ones back ("修复"). The result stays in the page's state by item: the installed
// row marks an item whose files changed, the item panel shows the summary and the list.
import { invoke } from './bridge.js';
import { friendlyError } from './helpers.js';

// The state of one item's check: { status: 'checking' | 'repairing' | 'done' | 'error', result, error }.
export function fileCheckOf(state, itemId) {
  return state.fileChecks?.[itemId] ?? null;
}

// True when the item's last check found something that differs.
export function filesChanged(state, itemId) {
  const check = fileCheckOf(state, itemId);
  return check?.status !== 'error' && check?.result?.changed === true;
}

// What stands beside a changed path: its flags ("S5..", "missing", "extra") and the note.
export function changeLine(change) {
  const note = typeof change.note === 'string' && change.note ? `  ${change.note}` : '';
  return `${change.flags}  ${change.path}${note}`;
}

// `ctx`: { state, render, showToast }
export function createFileCheckFlow(ctx) {
  const { state, render, showToast } = ctx;

  const set = (itemId, fields) => {
    state.fileChecks = { ...state.fileChecks, [itemId]: { ...fileCheckOf(state, itemId), ...fields } };
  };

  async function verify(itemId, { quiet = false } = {}) {
    if (!itemId || state.previewMode) return;
    const busy = fileCheckOf(state, itemId)?.status;
    if (busy === 'checking' || busy === 'repairing') return;
    state.selectedId = itemId;
    set(itemId, { status: 'checking', error: null });
    render();
    try {
      const result = await invoke('verify_item', { itemId });
      set(itemId, { status: 'done', result });
      if (!quiet) showToast(result?.summary ?? '检查完成');
    } catch (err) {
      set(itemId, { status: 'error', error: friendlyError(err) });
      showToast(`检查失败：${friendlyError(err)}`, 5200, 'danger');
    }
    render();
  }

  async function repair(itemId) {
    if (!itemId || state.previewMode) return;
    if (fileCheckOf(state, itemId)?.status === 'repairing') return;
    const item = (state.catalog?.items ?? []).find((entry) => entry.id === itemId);
    const record = state.installed.find((entry) => entry.item_id === itemId);
    // The catalog's item serves only when it is the installed version (to fetch the package again).
    const args = item && record && item.version === record.version ? { itemId, item } : { itemId };
    set(itemId, { status: 'repairing', error: null });
    render();
    try {
      const result = await invoke('repair_item', args);
      showToast(result?.notice ? `${result.summary}。${result.notice}` : (result?.summary ?? '修复完成'), 5200);
      set(itemId, { status: 'done' });
      await verify(itemId, { quiet: true });
      return;
    } catch (err) {
      set(itemId, { status: 'done' });
      showToast(`修复失败：${friendlyError(err)}`, 5200, 'danger');
    }
    render();
  }

  return { verify, repair };
}
