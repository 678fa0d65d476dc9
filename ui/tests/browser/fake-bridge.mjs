// A fake `window.qelmar` of the same shape as the application's bridge, installed with
// page.addInitScript before the page's own script runs. `answers` maps a command to
// { value } or { error }; every call is recorded in window.__bridgeCalls, and
// window.__emit(event, payload) delivers a native event.
export function fakeBridge(answers) {
  return {
    arg: answers,
    script: (config) => {
      const calls = [];
      const listeners = {};
      window.__bridgeCalls = calls;
      window.__emit = (event, payload) => {
        for (const handler of listeners[event] ?? []) handler({ event, payload });
      };
      const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
      window.qelmar = {
        invoke(command, args) {
          calls.push({ command, args: copy(args) });
          const answer = config[command];
          if (!answer) return Promise.reject(`unknown command ${command}`);
          if ('error' in answer) return Promise.reject(answer.error);
          return Promise.resolve(copy(answer.value));
        },
        listen(event, handler) {
          calls.push({ listen: event });
          (listeners[event] ??= []).push(handler);
          return Promise.resolve(() => {
            listeners[event] = listeners[event].filter((h) => h !== handler);
          });
        },
        app: { getVersion: () => Promise.resolve('0.1.5') },
        updater: {
          check: () => Promise.resolve(null),
          downloadAndInstall: () => Promise.reject('not available'),
          close: () => Promise.resolve(),
        },
        process: { relaunch: () => Promise.resolve() },
      };
    },
  };
}

const DIGEST = 'A'.repeat(64);

export function catalogItem(fields) {
  return {
    id: 'item',
    name: 'Item',
    kind: 'plugin',
    format: 'zip_directory',
    host: 'photoshop',
    delivery: 'direct',
    version: '1.0.0',
    min_photoshop_year: null,
    max_photoshop_year: null,
    min_sketchup_year: null,
    max_sketchup_year: null,
    min_3dsmax_year: null,
    max_3dsmax_year: null,
    download_url: 'https://download.qelmar.example/download/item.zip',
    sha256: DIGEST,
    size_bytes: 2097152,
    install_name: 'item',
    external_url: null,
    legacy_install_name: null,
    coming_soon: false,
    description: null,
    preview_url: null,
    latest_manifest_url: null,
    latest_release: null,
    ...fields,
  };
}

export function bootstrapPayload({ items, installations = [], sketchup = [], source = '内置插件目录 · Qelmar版本源已同步' }) {
  return {
    catalog: { schema_version: 1, preview_urls: {}, items },
    installations: installations.map((year) => ({
      year,
      path: `/Applications/Adobe Photoshop ${year}`,
      executable: `/Applications/Adobe Photoshop ${year}/Adobe Photoshop ${year}.app`,
      plugins_path: `/Applications/Adobe Photoshop ${year}/Plug-ins`,
    })),
    sketchup_installations: sketchup.map((year) => ({
      year,
      path: `/Applications/SketchUp ${year}`,
      executable: `/Applications/SketchUp ${year}/SketchUp.app`,
      plugins_path: `/Users/me/Library/Application Support/SketchUp ${year}/SketchUp/Plugins`,
    })),
    three_ds_max_installations: [],
    platform: 'macos',
    source,
  };
}

export function workspaceState(fields = {}) {
  return {
    installed: [],
    downloads: [],
    asset_dir: '/Users/me/Library/Application Support/com.varnel/assets',
    state_path: '/Users/me/Library/Application Support/com.varnel/state.sqlite',
    ...fields,
  };
}
