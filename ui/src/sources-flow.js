// The "目录来源" section of the settings page: studio catalogs signed with their own keys. The
// native side checks every field and answers the list as it stands after each change; a change
// reloads the catalog so that the source's items appear or go.
import { invoke } from './bridge.js';
import { friendlyError } from './helpers.js';

export const SOURCE_FIELDS = ['name', 'url', 'key'];
export const emptySourceForm = () => ({ name: '', url: '', key: '' });

// `ctx`: { state, render, showToast, requestFocus, reloadCatalog }
export function createSourcesFlow(ctx) {
  const { state, render, showToast } = ctx;
  let seq = 0;

  const set = (fields) => {
    state.sources = { ...state.sources, ...fields };
  };

  async function load() {
    const mine = ++seq;
    if (state.previewMode) {
      set({ status: 'ready', error: null });
      render();
      return;
    }
    set({ status: 'loading', error: null });
    render();
    try {
      const list = await invoke('catalog_sources', {});
      if (mine !== seq) return;
      set({ status: 'ready', list: Array.isArray(list) ? list : [] });
    } catch (err) {
      if (mine !== seq) return;
      set({ status: 'error', error: friendlyError(err) });
    }
    render();
  }

  // Keeps what the user typed across renders (the page is rebuilt on every render).
  function edit(field, value) {
    if (!SOURCE_FIELDS.includes(field)) return;
    set({ form: { ...state.sources.form, [field]: value } });
  }

  async function add() {
    if (state.sources.busy) return;
    if (state.previewMode) {
      showToast('预览模式下不能添加目录来源', 4200);
      return;
    }
    const form = state.sources.form;
    const args = { name: form.name.trim(), url: form.url.trim(), key: form.key.trim() };
    set({ busy: true, formError: null });
    render();
    try {
      const list = await invoke('add_catalog_source', args);
      set({ busy: false, list: Array.isArray(list) ? list : [], form: emptySourceForm() });
      ctx.requestFocus('#source-name');
      showToast(`已添加目录来源 ${args.name}`);
      await ctx.reloadCatalog();
    } catch (err) {
      // The field stays as typed, and the reason beside the form says what to change.
      set({ busy: false, formError: friendlyError(err) });
      render();
      showToast(`添加失败：${friendlyError(err)}`, 5200, 'danger');
    }
  }

  async function remove(name) {
    if (!name || state.sources.busy) return;
    set({ busy: true });
    render();
    try {
      const list = await invoke('remove_catalog_source', { name });
      set({ busy: false, list: Array.isArray(list) ? list : [] });
      ctx.requestFocus('#source-name');
      showToast(`已移除目录来源 ${name}，已安装的条目保持不变`);
      await ctx.reloadCatalog();
    } catch (err) {
      set({ busy: false });
      render();
      showToast(`移除失败：${friendlyError(err)}`, 5200, 'danger');
    }
  }

  return { load, edit, add, remove };
}
