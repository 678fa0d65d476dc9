// Rows of the settings page: install targets per host and the storage paths of the workspace.
import { hostTargets, sizeText } from './helpers.js';

const row = (title, text, label, tone = 'neutral') => ({ title, text, badge: { label, tone } });
const AUTO_PATH = '检测到兼容版本后自动确定';

function photoshopRow({ supported, newest }) {
  if (supported) return row('Photoshop 目标', `Photoshop ${supported.year} · ${supported.path}`, '可用', 'success');
  if (newest) return row('Photoshop 目标', `发现 Photoshop ${newest.year}，需要 2025+`, '不兼容', 'danger');
  return row('Photoshop 目标', '未发现 Photoshop 2025+', '待处理', 'warning');
}

function sketchupRow({ supported, newest }) {
  if (supported) return row('SketchUp 目标', `SketchUp ${supported.year} · ${supported.path}`, '可用', 'success');
  const text = newest ? `发现 SketchUp ${newest.year}，需要 2021+` : '未发现 SketchUp 2021+ 安装';
  return row('SketchUp 目标', text, '待处理', 'warning');
}

function threeDsMaxRows(platform, { supported, newest }) {
  if (platform === 'macos') {
    return [
      row('3ds Max 目标', '3ds Max 仅支持 Windows', '不支持'),
      row('3ds Max 脚本目录', 'macOS 没有可用的 3ds Max 脚本目录', '自动'),
    ];
  }
  let target;
  if (supported) target = row('3ds Max 目标', `3ds Max ${supported.year} · ${supported.path}`, '可用', 'success');
  else {
    const text = newest ? `发现 3ds Max ${newest.year}，需要 2024+` : '未发现 3ds Max 2024+ 安装';
    target = row('3ds Max 目标', text, '待处理', 'warning');
  }
  return [target, row('3ds Max 脚本目录', supported?.scripts_path ?? AUTO_PATH, '自动')];
}

// Every row after the client-update row, in page order.
export function settingsRows(state, targets = hostTargets(state)) {
  return [
    photoshopRow(targets.photoshop),
    row('插件安装目录', targets.photoshop.supported?.plugins_path ?? AUTO_PATH, '自动'),
    sketchupRow(targets.sketchup),
    row('SketchUp 插件目录', targets.sketchup.supported?.plugins_path ?? AUTO_PATH, '自动'),
    ...threeDsMaxRows(state.platform, targets['3dsmax']),
    row('素材目录', state.assetDir || '尚未建立', '应用数据'),
    row('任务数据库', state.statePath || '尚未建立', 'SQLite'),
    row('目录来源', state.source ?? '', '当前目录'),
  ];
}

// The storage row: the total that the workspace takes on disk, and the cleanup button.
export function storageRow(storage) {
  let text;
  if (storage.cleaning) text = '正在清理…';
  else if (storage.status === 'ready') text = sizeText(storage.usage?.total_bytes);
  else if (storage.status === 'error') text = `无法统计：${storage.error}`;
  else text = '正在统计…';
  return {
    ...row('存储空间', text, '应用数据'),
    button: { label: '清理', action: 'cleanup-storage', disabled: storage.status !== 'ready' || storage.cleaning },
  };
}

export const CLEANUP_QUESTION = '将删除不再需要的安装包和未完成的下载，每个项目只保留最新一份备份。';
