// Access to the desktop bridge. The application injects `window.qelmar` before the page runs;
// an ordinary browser has none, and the page then works on its preview data.

export function bridge() {
  const candidate = globalThis.window?.qelmar;
  return candidate && typeof candidate === 'object' ? candidate : null;
}

export function hasBridge() {
  return bridge() !== null;
}

const BRIDGE_MISSING = '桌面桥接未连接';

function required() {
  const b = bridge();
  if (!b) throw new Error(BRIDGE_MISSING);
  return b;
}

export async function invoke(command, args = {}) {
  return required().invoke(command, args);
}

// Subscribes to a native event; resolves to the function that ends the subscription.
// The handler receives the event's payload.
export async function listen(event, handler) {
  return required().listen(event, (message) => {
    const payload =
      message && typeof message === 'object' && 'payload' in message && !('task_id' in message)
        ? message.payload
        : message;
    handler(payload);
  });
}

export async function appVersion() {
  return required().app.getVersion();
}

// Opens an address outside the page. Without the bridge it opens a new browser window that
// gets neither an opener nor a referrer; inside the application the default browser opens it.
export async function openExternal(url) {
  if (!hasBridge()) {
    globalThis.window.open(url, '_blank', 'noopener,noreferrer');
    return null;
  }
  return invoke('open_external_url', { url });
}

// ---- the self-update and process operations of the application ----

export async function checkForUpdate(timeout) {
  return required().updater.check({ timeout });
}

// `onProgress` receives { event: "Started", data: { contentLength? } }, { event: "Progress",
// data: { chunkLength } } and { event: "Finished" }.
export async function downloadAndInstallUpdate(handle, onProgress) {
  return required().updater.downloadAndInstall(handle, onProgress);
}

export async function closeUpdate(handle) {
  return required().updater.close(handle);
}

export async function relaunch() {
  return required().process.relaunch();
}
