// Rows of the settings page: install targets per host and the storage paths of the workspace.
import { hostTargets, platformLabel, sizeText } from './helpers.js';

const row = (title, text, label, tone = 'neutral') => ({ title, text, badge: { label, tone } });
const AUTO_PATH = '检测到兼容版本后自动确定';

function photoshopRow({ supported, newest, floor }) {
  if (supported) return row('Photoshop 目标', `Photoshop ${supported.year} · ${supported.path}`, '可用', 'success');
  if (newest) return row('Photoshop 目标', `发现 Photoshop ${newest.year}，需要 ${floor}+`, '不兼容', 'danger');
  return row('Photoshop 目标', `未发现 Photoshop ${floor}+`, '待处理', 'warning');
}

// The target row of any other host: its installation, or what it needs.
function targetRow({ name, supported, newest, floor }) {
  if (supported) return row(`${name} 目标`, `${name} ${supported.year} · ${supported.path}`, '可用', 'success');
  const text = newest ? `发现 ${name} ${newest.year}，需要 ${floor}+` : `未发现 ${name} ${floor}+ 安装`;
  return row(`${name} 目标`, text, '待处理', 'warning');
}

function threeDsMaxRows(platform, target) {
  if (target.refusal) {
    return [
      row('3ds Max 目标', `3ds Max ${target.refusalLabel ?? target.refusal}`, '不支持'),
      row('3ds Max 脚本目录', `${platformLabel(platform)} 没有可用的 3ds Max 脚本目录`, '自动'),
    ];
  }
  return [targetRow(target), row('3ds Max 脚本目录', target.supported?.scripts_path ?? AUTO_PATH, '自动')];
}

// The rows of the hosts that the page's copy does not name: the target, then the plugin folder.
function otherHostRows(targets) {
  return Object.entries(targets)
    .filter(([id]) => !['photoshop', 'sketchup', '3dsmax'].includes(id))
    .flatMap(([, target]) => [
      target.refusal
        ? row(`${target.name} 目标`, `${target.name} ${target.refusalLabel ?? target.refusal}`, '不支持')
        : targetRow(target),
      row(`${target.name} 插件目录`, target.supported?.plugins_path ?? AUTO_PATH, '自动'),
    ]);
}

// Every row after the client-update row, in page order.
export function settingsRows(state, targets = hostTargets(state)) {
  return [
    photoshopRow(targets.photoshop),
    row('插件安装目录', targets.photoshop.supported?.plugins_path ?? AUTO_PATH, '自动'),
    targetRow(targets.sketchup),
    row('SketchUp 插件目录', targets.sketchup.supported?.plugins_path ?? AUTO_PATH, '自动'),
    ...threeDsMaxRows(state.platform, targets['3dsmax']),
    ...otherHostRows(targets),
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
