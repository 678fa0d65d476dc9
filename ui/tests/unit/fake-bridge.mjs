import { createApp } from '../../src/app.js';
import { hostList } from './hosts.mjs';

// A fake `window.qelmar` for the controller tests: commands answer from `answers` (a value, or a
// function of the arguments that may return a promise); an Error instance as answer rejects with
// its message. Calls are recorded; `emit` delivers an "install-task-updated" payload.
export function installBridge(window, answers) {
  const calls = [];
  const listeners = [];
  window.qelmar = {
    async invoke(command, args) {
      calls.push([command, structuredClone(args)]);
      let answer = answers[command];
      if (typeof answer === 'function') answer = await answer(args);
      if (answer instanceof Error) throw answer.message;
      if (answer === undefined) throw `unknown command ${command}`;
      return structuredClone(answer);
    },
    listen(_event, handler) {
      listeners.push(handler);
      return Promise.resolve(() => {});
    },
    app: { getVersion: () => Promise.reject('no version') },
  };
  return {
    calls,
    commands: () => calls.map(([command]) => command),
    emit: (payload) => listeners.forEach((h) => h({ payload })),
  };
}

// Lets the page's pending work settle: one turn of the event loop.
export const flush = () => new Promise((r) => setTimeout(r, 0));

// An app on a fake bridge that answers `answers`, started; `options` go to createApp.
export async function startApp(dom, answers, options) {
  const bridge = installBridge(dom.window, answers);
  const app = createApp(dom.root, options);
  await app.start();
  return { app, bridge };
}

// Such an app on its settings page once the page's settings lists have loaded. The bridge
// answers an empty catalog, workspace and storage unless `answers` says otherwise.
export async function settingsApp(dom, answers) {
  const started = await startApp(dom, {
    bootstrap: { catalog: { schema_version: 1, preview_urls: {}, items: [] }, hosts: hostList(), platform: 'macos', source: 'src' },
    workspace_state: { installed: [], downloads: [], asset_dir: 'a', state_path: 's' },
    storage_usage: { total_bytes: 0 },
    catalog_sources: [],
    ...answers,
  });
  started.app.state.view = 'settings';
  started.app.render();
  await flush();
  await flush();
  return started;
}
