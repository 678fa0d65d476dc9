// The page's one mutable state record and its initial values.
import {
  PREVIEW_PLATFORM,
  PREVIEW_SOURCE,
  previewCatalog,
  previewHosts,
  previewWorkspace,
} from './preview-data.js';
import { emptySourceForm } from './sources-flow.js';

// Fixed, not the build's version: shown until (or unless) the bridge reports the running one.
export const DEFAULT_APP_VERSION = '0.1.1';

export function initialState() {
  const workspace = previewWorkspace();
  return {
    view: 'discover',
    filter: 'all',
    query: '',
    selectedId: 'tolvik',
    catalog: previewCatalog(),
    hosts: previewHosts(), // bootstrap's hosts: id, name, floorYear, year keys, installations, refusal
    platform: PREVIEW_PLATFORM,
    source: PREVIEW_SOURCE,
    loading: true,
    error: null,
    previewMode: false,
    toast: null,
    mobileNavOpen: false,
    installed: workspace.installed,
    downloads: workspace.downloads,
    assetDir: workspace.assetDir,
    statePath: workspace.statePath,
    busyItemId: null,
    sweeping: false, // "全部更新" runs
    hostChoice: null, // { action, itemId, host, name } while the user chooses what to do about a running host
    restartNotes: {}, // item id -> host name: changed while that host ran, effective after its restart
    policy: null, // the managed policy's answer once the settings page has asked for it
    holds: {}, // item id -> version kept (null: the installed one): held items skip sweeping updates
    cancelling: [], // task ids whose cancel request has not been answered yet
    transfers: {}, // task id -> progress samples of its download (speed and remaining time)
    toastTone: 'info', // "danger" for a failure
    fileChecks: {}, // item id -> the last check of its files (see file-check-flow.js)
    storage: { status: 'idle', usage: null, error: null, confirming: false, cleaning: false },
    // Studio catalogs (settings page): the list, the add form as typed, and why it was refused.
    sources: { status: 'idle', list: [], error: null, busy: false, form: emptySourceForm(), formError: null },
    appVersion: DEFAULT_APP_VERSION,
    appUpdate: {
      status: 'idle',
      version: null,
      notes: null,
      downloadedBytes: 0,
      totalBytes: 0,
      error: null,
    },
  };
}

// Puts the preview catalog, hosts, platform and source into the record.
export function applyPreviewData(state) {
  state.catalog = previewCatalog();
  state.hosts = previewHosts();
  state.platform = PREVIEW_PLATFORM;
  state.source = PREVIEW_SOURCE;
}

export function applyPreviewWorkspace(state) {
  Object.assign(state, previewWorkspace());
}

export function catalogItems(state) {
  return Array.isArray(state.catalog?.items) ? state.catalog.items : [];
}

export function findItem(state, id) {
  return catalogItems(state).find((item) => item.id === id) ?? null;
}

export function selectFirstItem(state) {
  state.selectedId = catalogItems(state)[0]?.id ?? null;
}
