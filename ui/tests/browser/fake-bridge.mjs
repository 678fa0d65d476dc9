import { previewHost, previewTaskStatuses } from '../../src/preview-data.js';

// A fake `window.qelmar` of the same shape as the application's bridge, installed with
// page.addInitScript before the page's own script runs. `answers` maps a command to
// { value } or { error }, or to { values: [...] } whose entries answer successive calls (the
// last one repeats); `delayMs` holds that answer back so long. An answer may also carry `emits`: "install-task-updated" payloads sent
// through the registered listeners one after another, `emitGapMs` apart (default 40), once the
// call has been answered; with `emitGapMs: null` they wait in a queue instead and
// window.__emitNext() sends the next one, so that a test can look at every stage. Every command
// and subscription is recorded in window.__bridgeCalls; window.__emit(event, payload) delivers a
// native event and window.__setAnswer(command, answer) changes an answer while the page runs.
//
// The updater answers its check from answers['updater.check'] ({ value: handle | null } or
// { error }; no update when absent) and its download-and-install from answers['updater.install']:
// { notices: [...], error?, hold? } sends the progress notices, then "Finished", then settles;
// with `hold` it waits for window.__finishUpdate() before finishing. Updater and process calls
// are recorded apart, in window.__nativeCalls, as "updater.check", "updater.downloadAndInstall",
// "updater.close" and "process.relaunch".
export function fakeBridge(answers) {
  return {
    arg: answers,
    script: (config) => {
      const calls = [];
      const nativeCalls = [];
      const listeners = {};
      const served = {};
      window.__bridgeCalls = calls;
      window.__nativeCalls = nativeCalls;
      window.__emit = (event, payload) => {
        for (const handler of listeners[event] ?? []) handler({ event, payload });
      };
      window.__setAnswer = (command, answer) => {
        config[command] = answer;
        served[command] = 0;
      };
      const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
      const queued = [];
      window.__emitNext = () => {
        const payload = queued.shift();
        if (payload) window.__emit('install-task-updated', payload);
        return queued.length;
      };
      const emitLater = (payloads, gap) => {
        if (gap === null) {
          queued.push(...copy(payloads));
          return;
        }
        payloads.forEach((payload, index) => {
          setTimeout(() => window.__emit('install-task-updated', copy(payload)), gap * (index + 1));
        });
      };
      window.qelmar = {
        invoke(command, args) {
          calls.push({ command, args: copy(args) });
          let answer = config[command];
          if (!answer) return Promise.reject(`unknown command ${command}`);
          if (answer.values) {
            const index = Math.min(served[command] ?? 0, answer.values.length - 1);
            served[command] = index + 1;
            answer = answer.values[index];
          }
          if (answer.emits) emitLater(answer.emits, answer.emitGapMs === undefined ? 40 : answer.emitGapMs);
          const settled = 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(copy(answer.value));
          if (!answer.delayMs) return settled;
          return new Promise((resolve) => setTimeout(resolve, answer.delayMs)).then(() => settled);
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
          check(options) {
            nativeCalls.push({ command: 'updater.check', args: copy(options) });
            const answer = config['updater.check'] ?? { value: null };
            if ('error' in answer) return Promise.reject(answer.error);
            return Promise.resolve(copy(answer.value));
          },
          downloadAndInstall(handle, onProgress) {
            nativeCalls.push({ command: 'updater.downloadAndInstall', args: copy(handle) });
            const answer = config['updater.install'] ?? { error: 'not available' };
            for (const notice of answer.notices ?? []) onProgress(copy(notice));
            const finish = () => {
              onProgress({ event: 'Finished' });
              return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve();
            };
            if (!answer.hold) return finish();
            return new Promise((resolve) => {
              window.__finishUpdate = () => resolve(finish());
            });
          },
          close(handle) {
            nativeCalls.push({ command: 'updater.close', args: copy(handle) });
            return Promise.resolve();
          },
        },
        process: {
          relaunch() {
            nativeCalls.push({ command: 'process.relaunch', args: null });
            return Promise.resolve();
          },
        },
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

// A host as the application lists it; on macOS 3ds Max carries the refusal of its plugins.
const host = previewHost;

export function bootstrapPayload({ items, installations = [], sketchup = [], source = '内置插件目录 · Qelmar版本源已同步' }) {
  return {
    catalog: { schema_version: 1, preview_urls: {}, items },
    hosts: [
      host(
        'photoshop',
        'Photoshop',
        2025,
        installations.map((year) => ({
          year,
          path: `/Applications/Adobe Photoshop ${year}`,
          executable: `/Applications/Adobe Photoshop ${year}/Adobe Photoshop ${year}.app`,
          plugins_path: `/Applications/Adobe Photoshop ${year}/Plug-ins`,
        })),
      ),
      host(
        'sketchup',
        'SketchUp',
        2021,
        sketchup.map((year) => ({
          year,
          path: `/Applications/SketchUp ${year}`,
          executable: `/Applications/SketchUp ${year}/SketchUp.app`,
          plugins_path: `/Users/me/Library/Application Support/SketchUp ${year}/SketchUp/Plugins`,
        })),
      ),
      host('3dsmax', '3ds Max', 2024, [], '3ds Max 插件仅支持 Windows，macOS 无法安装', '仅支持 Windows'),
    ],
    platform: 'macos',
    source,
    task_statuses: previewTaskStatuses(),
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

// One "install-task-updated" payload of a task.
export function taskUpdate(taskId, fields) {
  const [itemId, version] = taskId.split('@');
  return {
    task_id: taskId,
    item_id: itemId,
    version,
    status: 'queued',
    downloaded_bytes: 0,
    total_bytes: 2097152,
    error: null,
    target_path: null,
    ...fields,
  };
}

export function installedRecord(itemId, fields = {}) {
  return {
    item_id: itemId,
    kind: 'plugin',
    version: '1.0.0',
    target_path: `/Applications/Adobe Photoshop 2025/Plug-ins/${itemId}`,
    backup_path: null,
    installed_paths: [`/Applications/Adobe Photoshop 2025/Plug-ins/${itemId}`],
    backup_entries: [],
    installed_at_epoch: 1765800000,
    previous_version: null,
    restore_available: false,
    ...fields,
  };
}

// A `storage_usage` answer; `total_bytes` is the sum of the parts.
export function storageUsage({ installed = 0, other = 0, partial = 0, backups = 0, assets = 0 } = {}) {
  const part = (bytes) => ({ bytes, files: bytes ? 1 : 0 });
  return {
    installed_packages: part(installed),
    other_packages: part(other),
    partial_downloads: part(partial),
    backups: { ...part(backups), items: backups ? [{ item_id: 'tolvik', bytes: backups, files: 1 }] : [] },
    assets: part(assets),
    total_bytes: installed + other + partial + backups + assets,
  };
}
