// The mirrors and the offline switch on the settings page: read from the native settings when
// the page is entered; the switch and every change of the user's mirror list (add, remove,
// order) are saved at once. The managed policy's mirrors come first and are not the user's to
// change.
import { invoke } from './bridge.js';
import { friendlyError } from './helpers.js';

const OFFLINE_TEXT = '开启后不连接网络：目录来自缓存或导入的离线包，安装包来自下载缓存和本地镜像。';

// The two rows, after the storage row.
export function mirrorRows(mirrors = { status: 'idle' }) {
  const ready = mirrors.status === 'ready';
  const list = ready ? mirrors.effective_mirrors ?? [] : [];
  let text = '正在读取…';
  if (mirrors.status === 'error') text = mirrors.error ?? '无法读取镜像设置';
  else if (ready) text = list.length ? list.join(' · ') : '未配置镜像';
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

export const MIRROR_ADDRESS_ID = 'mirror-address';

// The policy's mirrors (read-only, tried first) and the user's own, in the order they are tried.
export function mirrorLists(mirrors = {}) {
  const own = Array.isArray(mirrors.mirrors) ? mirrors.mirrors : [];
  const effective = Array.isArray(mirrors.effective_mirrors) ? mirrors.effective_mirrors : [];
  return { managed: effective.filter((m) => !own.includes(m)), own };
}

// The user's list with `address` moved one place up (`direction` -1) or down (+1); the same list
// when it cannot move.
export function movedMirrors(list, address, direction) {
  const from = list.indexOf(address);
  const to = from + direction;
  if (from < 0 || to < 0 || to >= list.length) return list;
  const next = list.slice();
  [next[from], next[to]] = [next[to], next[from]];
  return next;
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

  // Keeps what the user typed across renders (the page is rebuilt on every render).
  function edit(address) {
    set({ address: String(address ?? '') });
  }

  // Saves the user's list `list`; answers the saved settings, or nothing after saying why.
  async function save(list, failure) {
    set({ saving: true, formError: null });
    render();
    try {
      const saved = await invoke('set_mirrors', { mirrors: list });
      set({ saving: false, ...saved });
      return saved;
    } catch (err) {
      set({ saving: false, ...(failure === '添加失败' ? { formError: friendlyError(err) } : {}) });
      showToast(`${failure}：${friendlyError(err)}`, 5200, 'danger');
      return null;
    } finally {
      render();
    }
  }

  const editable = () => state.mirrors?.status === 'ready' && !state.mirrors.saving;

  async function add() {
    if (!editable()) return;
    if (state.previewMode) {
      showToast('预览模式下不能添加镜像', 4200);
      return;
    }
    const address = (state.mirrors.address ?? '').trim();
    if (!address) {
      set({ formError: '请填写镜像地址' });
      render();
      return;
    }
    const before = mirrorLists(state.mirrors).own;
    const saved = await save([...before, address], '添加失败');
    if (!saved) return;
    if ((saved.mirrors ?? []).length === before.length) {
      set({ formError: `镜像已存在：${address}` });
      render();
      return;
    }
    set({ address: '' });
    render();
    showToast(`已添加镜像 ${saved.mirrors[saved.mirrors.length - 1]}`);
  }

  async function remove(address) {
    if (!editable() || !address) return;
    const before = mirrorLists(state.mirrors).own;
    if (!before.includes(address)) return;
    if (await save(before.filter((m) => m !== address), '移除失败')) showToast(`已移除镜像 ${address}`);
  }

  async function move(address, direction) {
    if (!editable()) return;
    const before = mirrorLists(state.mirrors).own;
    const next = movedMirrors(before, address, direction);
    if (next === before) return;
    if (await save(next, '保存失败')) showToast('已调整镜像顺序');
  }

  return { load, toggleOffline, edit, add, remove, move };
}
