// The page's actions: what each `data-action` control does, the external links and the holds.
import { invoke, openExternal } from './bridge.js';
import { PHOTOSHOP_DOWNLOAD_URL } from './config.js';
import { friendlyError } from './helpers.js';
import { findItem, selectFirstItem } from './state.js';

// Opening addresses outside the page. `ctx`: { state, render, showToast }
export function createLinks({ state, render, showToast }) {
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

  return { openLink, openItemLink };
}

// `ctx`: { state, render, showToast, loader, links, flow, files, storage, sources, bundleImport,
//          mirrorSettings, appUpdate }
export function createActions(ctx) {
  const { state, render, showToast, loader, links, flow, files, storage, sources } = ctx;

  // Holds or releases an installed item at its installed version.
  async function toggleHold(itemId) {
    const record = state.installed.find((entry) => entry.item_id === itemId);
    if (!record) return;
    const held = Object.hasOwn(state.holds ?? {}, itemId);
    try {
      loader.applyHolds(await invoke('set_hold', { itemId, hold: !held, version: record.version }));
      showToast(held ? '已解除锁定' : `已锁定 v${record.version}`);
    } catch (err) {
      showToast(`无法更改锁定：${friendlyError(err)}`, 5200, 'danger');
    }
    render();
  }

  const actions = {
    refresh: () => loader.load(true),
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
      if (item) links.openItemLink(item);
    },
    'open-photoshop-download': () =>
      links.openLink(PHOTOSHOP_DOWNLOAD_URL, '已打开 Photoshop 下载网盘', '无法打开 Photoshop 下载网盘'),
    'start-install': (el) => flow.startInstall(el.dataset.itemId),
    'update-all': () => flow.updateAll(),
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
    'import-bundle': () => ctx.bundleImport.run(),
    'toggle-offline': () => ctx.mirrorSettings.toggleOffline(),
    'add-mirror': () => ctx.mirrorSettings.add(),
    'remove-mirror': (el) => ctx.mirrorSettings.remove(el.dataset.mirror),
    'move-mirror': (el) => ctx.mirrorSettings.move(el.dataset.mirror, Number(el.dataset.direction)),
    'open-app-update': () => ctx.appUpdate.openFromBell(),
    'check-app-update': () => ctx.appUpdate.check({ manual: true }),
    'install-app-update': () => ctx.appUpdate.install(),
  };

  function runAction(name, el) {
    actions[name]?.(el);
  }

  return { actions, runAction };
}
