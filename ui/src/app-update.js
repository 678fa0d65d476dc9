// The client self-update of the controller: the silent check at start-up, manual checks from the
// bell and the settings row, and the download, install and restart of a found update.
import { checkForUpdate, closeUpdate, downloadAndInstallUpdate, hasBridge, relaunch } from './bridge.js';
import { errorText } from './helpers.js';

export const UPDATE_CHECK_TIMEOUT_MS = 8000;

const MISSING = /404|not found|暂未发布/i;
const UNREACHABLE = /timeout|timed out|network|connect|fetch|dns/i;

// The updater's messages are English and technical; the user reads one of three texts.
export function updateErrorText(error) {
  const text = errorText(error);
  if (MISSING.test(text)) return '更新清单尚未发布';
  if (UNREACHABLE.test(text)) return '暂时无法连接更新服务器';
  return '客户端更新检查失败';
}

function sameHandle(a, b) {
  return a === b || (a?.rid !== undefined && a?.rid === b?.rid);
}

function releaseQuietly(handle) {
  try {
    Promise.resolve(closeUpdate(handle)).catch(() => {});
  } catch {
    // an update that cannot be released is simply dropped
  }
}

// `ctx`: { state, render, scheduleRender, showToast }
export function createAppUpdate(ctx) {
  const { state, render, showToast } = ctx;
  const scheduleRender = ctx.scheduleRender ?? render;
  // The handle of the update that the last successful check found; it holds a native resource.
  let pending = null;

  const busy = () => state.appUpdate.status === 'checking' || state.appUpdate.status === 'downloading';

  function setUpdate(fields) {
    state.appUpdate = { ...state.appUpdate, ...fields };
  }

  // `manual`: the user asked; a silent check (at start-up) shows no toast whatever it finds.
  async function check({ manual = false } = {}) {
    if (!hasBridge()) {
      if (manual) showToast('预览模式不执行客户端更新检查');
      return;
    }
    if (busy()) return;
    setUpdate({ status: 'checking', error: null });
    render();
    let handle;
    try {
      handle = await checkForUpdate(UPDATE_CHECK_TIMEOUT_MS);
    } catch (err) {
      const text = updateErrorText(err);
      setUpdate({ status: 'error', error: text });
      render();
      if (manual) showToast(text, 4200, 'danger');
      return;
    }
    if (!handle) {
      pending = null;
      setUpdate({ status: 'current', version: null, notes: null, error: null });
      render();
      if (manual) showToast('当前已经是最新版本');
      return;
    }
    if (pending && !sameHandle(pending, handle)) releaseQuietly(pending);
    pending = handle;
    setUpdate({
      status: 'available',
      version: handle.version ?? null,
      notes: handle.body ?? null,
      downloadedBytes: 0,
      totalBytes: 0,
      error: null,
    });
    render();
    if (manual) showToast(`发现客户端新版本 v${handle.version ?? ''}`, 4200);
  }

  function onProgress(notice) {
    const update = state.appUpdate;
    switch (notice?.event) {
      case 'Started': {
        const length = Number(notice.data?.contentLength);
        setUpdate({ totalBytes: length > 0 ? length : 0 });
        render();
        break;
      }
      case 'Progress':
        setUpdate({ downloadedBytes: update.downloadedBytes + (Number(notice.data?.chunkLength) || 0) });
        // Chunks arrive far more often than the page can be rebuilt; one render per frame.
        scheduleRender();
        break;
      case 'Finished':
        if (update.totalBytes > 0) setUpdate({ downloadedBytes: update.totalBytes });
        render();
        break;
      default:
    }
  }

  async function install() {
    if (!hasBridge()) {
      showToast('预览模式不执行客户端更新');
      return;
    }
    if (busy()) return;
    if (!pending) {
      await check({ manual: true });
      if (!pending) return;
    }
    setUpdate({ status: 'downloading', downloadedBytes: 0, totalBytes: 0, error: null });
    render();
    try {
      await downloadAndInstallUpdate(pending, onProgress);
      if (state.appUpdate.totalBytes > 0) setUpdate({ downloadedBytes: state.appUpdate.totalBytes });
      render();
      await relaunch();
    } catch (err) {
      const text = `更新失败：${updateErrorText(err)}`;
      setUpdate({ status: 'error', error: text });
      render();
      showToast(text, 5200, 'danger');
    }
  }

  // The bell: a found update is shown on the settings page; otherwise the bell checks.
  function openFromBell() {
    if (state.appUpdate.status === 'available') {
      state.view = 'settings';
      state.mobileNavOpen = false;
      render();
      return;
    }
    check({ manual: true });
  }

  return {
    check,
    install,
    openFromBell,
    hasPending: () => pending !== null,
  };
}
