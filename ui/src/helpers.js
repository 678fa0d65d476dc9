// Helpers shared by every view: escaping, texts derived from data, host targets, task states.

import { previewTaskStatuses } from './preview-data.js';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#039;' };

// Escapes a text from data before it enters markup (element content or attribute value).
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

// The text of a rejected native call or a thrown error.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}

const PERMISSION_ADVICE =
  '没有权限写入安装目标目录，请关闭当前程序，右键最新版本程序选择“以管理员身份运行”，再点击“重试安装”。';

export function friendlyError(error) {
  const text = errorText(error);
  return /os error 5|拒绝访问|permission denied/i.test(text) ? PERMISSION_ADVICE : text;
}

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < MIB) return `${Math.max(1, Math.round(n / 1024))} KB`;
  const mib = n / MIB;
  return mib < 10 ? `${mib.toFixed(1)} MB` : `${Math.round(mib)} MB`;
}

// A transfer rate in the units of `sizeText`, per second: whole KB, then MB and GB with one decimal.
export function rateText(bytesPerSecond) {
  const n = Number(bytesPerSecond) || 0;
  if (n < MIB) return `${Math.max(1, Math.round(n / 1024))} KB/s`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB/s`;
  return `${(n / GIB).toFixed(1)} GB/s`;
}

// A duration in whole seconds as m:ss, or h:mm:ss from one hour on.
export function clockText(seconds) {
  const total = Math.max(0, Math.ceil(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const ss = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

const naturalOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Compares two version texts by their digit runs; answers -1, 0 or 1.
export function compareVersions(a, b) {
  const left = String(a ?? '').match(/\d+/g) ?? [];
  const right = String(b ?? '').match(/\d+/g) ?? [];
  if (left.length === 0 || right.length === 0) {
    return Math.sign(naturalOrder.compare(String(a ?? ''), String(b ?? '')));
  }
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const x = Number(left[i] ?? 0);
    const y = Number(right[i] ?? 0);
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export function effectiveVersion(item) {
  return item?.latest_release ? item.latest_release.version : item?.version;
}

function newestOf(list) {
  let best = null;
  for (const inst of list ?? []) if (!best || inst.year > best.year) best = inst;
  return best;
}

export function supportedInstallation(list, floor) {
  return newestOf((list ?? []).filter((inst) => inst.year >= floor));
}

export function newestInstallation(list) {
  return newestOf(list);
}

// The hosts that the page's own copy names; every other fact of a host comes from the state's
// `hosts` (bootstrap's list: id, name, floorYear, year keys, installations, refusal).
const NAMED_HOSTS = ['photoshop', 'sketchup', '3dsmax'];

function hostTarget(host) {
  const list = Array.isArray(host.installations) ? host.installations : [];
  return {
    name: host.name ?? host.id,
    floor: host.floorYear ?? null,
    minKey: host.minYearKey ?? null,
    maxKey: host.maxYearKey ?? null,
    refusal: host.refusal ?? null,
    refusalLabel: host.refusalLabel ?? null,
    supported: supportedInstallation(list, host.floorYear ?? Infinity),
    newest: newestInstallation(list),
  };
}

// Each host's supported and newest installation with its facts, keyed by host id, in the order
// the state lists them.
export function hostTargets(state) {
  const out = {};
  for (const host of Array.isArray(state.hosts) ? state.hosts : []) {
    if (host && typeof host.id === 'string') out[host.id] = hostTarget(host);
  }
  for (const id of NAMED_HOSTS) out[id] ??= hostTarget({ id });
  return out;
}

export function photoshopTargetText(targets) {
  const { supported, newest, floor } = targets.photoshop;
  if (supported) return `Photoshop ${supported.year}`;
  if (newest) return `仅发现 PS ${newest.year}`;
  return `未检测到 PS ${floor}+`;
}

export function targetLine(targets) {
  let line = photoshopTargetText(targets);
  for (const [host, target] of Object.entries(targets)) {
    if (host === 'photoshop') continue;
    const inst = target.supported ?? target.newest;
    if (inst) line += ` · ${target.name} ${inst.year}`;
  }
  return line;
}

// The state word of the top bar's target chip.
export function targetChipState(targets) {
  const hosts = Object.values(targets);
  const supported = hosts.filter((t) => t.supported).length;
  if (supported === hosts.length) return '可用';
  if (supported > 0) return '部分可用';
  if (hosts.some((t) => t.newest)) return '不兼容';
  return '待检测';
}

// The task statuses (`task_statuses` of bootstrap): the preview's until the application's arrive.
let taskStatuses = previewTaskStatuses();

// Takes the application's table of task statuses; anything but a list of rows keeps the one in use.
export function useTaskStatuses(rows) {
  if (Array.isArray(rows) && rows.length > 0 && rows.every((row) => typeof row?.status === 'string')) {
    taskStatuses = rows;
  }
}

// The row of a task status, or null for a status the table does not hold.
export function taskStatusRow(status) {
  return taskStatuses.find((row) => row.status === status) ?? null;
}

// `host`: the running host a waiting task waits for ("SketchUp"), for a status whose label names it.
export function taskLabel(status, host = null) {
  const row = taskStatusRow(status);
  if (!row) return String(status ?? '');
  if (host && row.host_label) return row.host_label.replace('{host}', host);
  return row.label;
}

export function taskTone(status) {
  if (status === 'completed') return 'success';
  if (status === 'failed') return 'danger';
  if (status === 'queued' || status === 'downloading' || status === 'installing' || status === 'waiting_for_installer') {
    return 'warning';
  }
  return 'neutral';
}

// False once a task does nothing more.
export function isActiveTask(task) {
  return taskStatusRow(task.status)?.final !== true;
}

export function platformLabel(platform) {
  if (platform === 'macos') return 'macOS';
  if (platform === 'windows') return 'Windows';
  return '当前平台';
}
