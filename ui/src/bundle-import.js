// "导入离线包" on the settings page: a bundle file (catalogs and packages for a machine without
// a connection) is checked and taken in by the native side; the catalog is then loaded again.
import { invoke } from './bridge.js';
import { friendlyError } from './helpers.js';

export const BUNDLE_PATH_ID = 'bundle-path';

// The toast after an import: counts, then whatever the import noted (expired or older catalogs).
export function importedText(result) {
  const packages = result?.packages?.length ?? 0;
  const catalogs = result?.catalogs?.length ?? 0;
  const notes = Array.isArray(result?.notes) ? result.notes : [];
  return [`已导入离线包：安装包 ${packages} 个，目录 ${catalogs} 份`, ...notes].join('；');
}

// `ctx`: { state, render, showToast, reload, root }; the typed path is kept in state.bundlePath.
export function createBundleImport(ctx) {
  const { state, render, showToast } = ctx;

  async function run() {
    if (state.bundleImporting) return;
    if (state.previewMode) {
      showToast('预览模式不能导入离线包', 4200);
      return;
    }
    const input = ctx.root.querySelector(`#${BUNDLE_PATH_ID}`);
    state.bundlePath = String(input?.value ?? state.bundlePath ?? '');
    const file = state.bundlePath.trim();
    if (!file) {
      showToast('请填写离线包文件路径', 4200, 'danger');
      return;
    }
    state.bundleImporting = true;
    render();
    try {
      const result = await invoke('import_bundle', { file });
      state.bundleImporting = false;
      showToast(importedText(result), 5200);
      await ctx.reload();
    } catch (err) {
      state.bundleImporting = false;
      showToast(`导入失败：${friendlyError(err)}`, 6200, 'danger');
      render();
    }
  }

  return { run };
}
