// The mirrors and the offline switch on the settings page: read from the native settings when
// the page is entered; the switch is saved at once. Mirrors are added and removed with
// `qelmar mirrors add|remove`.
import { invoke } from './bridge.js';
import { friendlyError } from './helpers.js';

const OFFLINE_TEXT = '开启后不连接网络：目录来自缓存或导入的离线包，安装包来自下载缓存和本地镜像。';

// The two rows, after the storage row.
export function mirrorRows(mirrors = { status: 'idle' }) {
  const ready = mirrors.status === 'ready';
  const list = ready ? mirrors.effective_mirrors ?? [] : [];
  let text = '正在读取…';
  if (mirrors.status === 'error') text = mirrors.error ?? '无法读取镜像设置';
  else if (ready) text = list.length ? list.join(' · ') : '未配置镜像，可用 qelmar mirrors add 添加';
  const offline = ready && Boolean(mirrors.offline);
  return [
    {
      title: '下载镜像',
      text,
      badge: { label: list.length ? `${list.length} 个` : '未配置', tone: list.length ? 'success' : 'neutral' },
    },
    {
      title: '离线模式',
      text: OFFLINE_TEXT,
      badge: { label: offline ? '已开启' : '未开启', tone: offline ? 'warning' : 'neutral' },
      button: { action: 'toggle-offline', label: offline ? '关闭' : '开启', disabled: !ready || Boolean(mirrors.saving) },
    },
  ];
}

// `ctx`: { state, render, showToast }
export function createMirrorSettings(ctx) {
  const { state, render, showToast } = ctx;
  const set = (fields) => {
    state.mirrors = { ...(state.mirrors ?? {}), ...fields };
  };

  async function load() {
    if (state.previewMode) {
      set({ status: 'ready', mirrors: [], effective_mirrors: [], offline: false });
      render();
      return;
    }
    try {
      set({ status: 'ready', ...(await invoke('mirror_settings', {})) });
    } catch (err) {
      set({ status: 'error', error: friendlyError(err) });
    }
    render();
  }

  async function toggleOffline() {
    if (state.mirrors?.status !== 'ready' || state.mirrors.saving || state.previewMode) return;
    const offline = !state.mirrors.offline;
    set({ saving: true });
    render();
    try {
      set({ saving: false, ...(await invoke('set_offline', { offline })) });
      showToast(offline ? '离线模式已开启' : '离线模式已关闭');
    } catch (err) {
      set({ saving: false });
      showToast(`无法保存离线模式：${friendlyError(err)}`, 5200, 'danger');
    }
    render();
  }

  return { load, toggleOffline };
}
