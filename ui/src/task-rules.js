// Rules of the install flow: which install the page refuses, how an update becomes a task row,
// how a row reads on the downloads page, and the numbers of a simulated preview install.
import { isPlugin, itemHost } from './catalog-rules.js';
import { effectiveVersion, friendlyError, hostTargets, taskLabel, taskStatusRow } from './helpers.js';

// The page's own refusals of an install, checked before anything is started. Answers the toast
// (text and duration) or null when the install may start. Externally delivered items are not
// refused here: their action opens the cloud-drive link instead.
export function installRefusal(state, item, targets = hostTargets(state)) {
  const refusal = isPlugin(item) ? targets[item.host]?.refusal : null;
  if (refusal) return { text: refusal, ms: 4200 };
  if (state.busyItemId) return { text: '已有安装任务正在处理', ms: 3600 };
  if (item.coming_soon) return { text: 'Qelmar桌面端即将上线，敬请期待', ms: 3600 };
  return null;
}

// The row that a fresh install puts at the front of the task list before any event arrives.
export function queuedRow(taskId, item, nowSeconds) {
  return {
    task_id: taskId,
    item_id: item.id,
    status: 'queued',
    downloaded_bytes: 0,
    total_bytes: Number(item.size_bytes) || 0,
    error: null,
    updated_at_epoch: nowSeconds,
  };
}

// The row of an install that waits for its running host to quit (nothing started yet).
export function waitingRow(taskId, item, host, nowSeconds) {
  return { ...queuedRow(taskId, item, nowSeconds), status: 'waiting_for_host', host };
}

// The verbs of a change that a running host's choice can be about.
const CHANGE_VERBS = { install: '安装', uninstall: '卸载', restore: '恢复' };

// The text of the choice offered when an item's host runs: `choice` is { action, host, name }
// (action "install" when absent).
export function hostChoiceText(choice) {
  const verb = CHANGE_VERBS[choice.action] ?? CHANGE_VERBS.install;
  return `${choice.name} 正在运行。现在${verb}将在重启 ${choice.host} 后生效。`;
}

// The button that goes on with the change now.
export function hostChoiceNowLabel(choice) {
  return `现在${CHANGE_VERBS[choice.action] ?? CHANGE_VERBS.install}`;
}

// A task row built from an "install-task-updated" payload (or a simulated step).
export function rowFromUpdate(update, nowSeconds) {
  return {
    task_id: update.task_id,
    item_id: update.item_id,
    status: update.status,
    downloaded_bytes: Number(update.downloaded_bytes) || 0,
    total_bytes: Number(update.total_bytes) || 0,
    error: update.error ? friendlyError(update.error) : null,
    updated_at_epoch: update.updated_at_epoch ? update.updated_at_epoch : nowSeconds,
    ...(update.host ? { host: update.host } : {}),
    ...(update.mirror ? { mirror: String(update.mirror) } : {}),
  };
}

// Where a row's package comes from, when a mirror delivers it.
export function taskSource(row) {
  return row.mirror ? `来自镜像 ${row.mirror}` : '';
}

// Replaces the row of the same task where it stands, or puts the row at the front.
export function upsertRow(rows, row) {
  const index = rows.findIndex((r) => r.task_id === row.task_id);
  if (index < 0) return [row, ...rows];
  const next = rows.slice();
  next[index] = row;
  return next;
}

// Rows of the downloads page: newest first; rows of the same second keep their order.
export function sortedTasks(rows) {
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => (Number(b.row.updated_at_epoch) || 0) - (Number(a.row.updated_at_epoch) || 0) || a.index - b.index)
    .map(({ row }) => row);
}

export function taskPercent(row) {
  if (row.status === 'completed') return 100;
  const total = Number(row.total_bytes) || 0;
  if (total === 0) return 0;
  const share = Math.round(((Number(row.downloaded_bytes) || 0) / total) * 100);
  return Math.min(100, Math.max(0, share));
}

export function taskMessage(row) {
  if (row.error) return row.error;
  if (row.status === 'waiting_for_installer') return '系统安装器已打开，请按提示输入 Mac 密码完成安装';
  if (row.status === 'waiting_for_host') return `${row.host} 退出后将自动开始安装`;
  if (row.status === 'completed') return '已完成完整性校验并写入安装记录';
  return '';
}

// Rows that offer "取消", by the cancellable column of the task statuses. A row waiting for the
// system Installer does not: the Installer window is the user's to cancel, and stopping our wait
// would not stop the Installer from installing. A row waiting for a running host to quit has
// started nothing yet.
export function isCancellable(row) {
  return taskStatusRow(row.status)?.cancellable === true;
}

// The button that starts a finished row's item again, by the row's status.
export function restartLabel(row) {
  if (row.status === 'failed') return '重试安装';
  if (row.status === 'cancelled') return '重新开始';
  return null;
}

// What the polite live region says about a task update. `mark` is what was said last about the
// task ({ status, quarter }); a task is announced once per stage and, while it downloads, once
// per quarter of its total. Completed and failed tasks are announced by their toasts.
export function taskAnnouncement(mark, row, name) {
  if (row.status === 'completed' || row.status === 'failed') return null;
  const quarter = row.status === 'downloading' ? Math.floor(taskPercent(row) / 25) : 0;
  if (mark && mark.status === row.status && quarter <= mark.quarter) return null;
  const percent = row.status === 'downloading' ? ` ${taskPercent(row)}%` : '';
  return { text: `${name} ${taskLabel(row.status, row.host)}${percent}`, mark: { status: row.status, quarter } };
}

// ---- simulated install (preview mode) ----

export const SIMULATION_STEP_MS = 360;
export const SIMULATION_FINISH_MS = 420;

// Task ids as the native side writes them: "<item id>@<version>" for an install ("@uninstall",
// "@repair" for those tasks). Item ids hold no "@", so the item is what comes before the first.
export function itemTaskId(item) {
  return `${item.id}@${effectiveVersion(item)}`;
}

export function taskIdParts(taskId) {
  const at = taskId.indexOf('@');
  return at < 0 ? { itemId: taskId, version: '' } : { itemId: taskId.slice(0, at), version: taskId.slice(at + 1) };
}

export function simulationTotal(item) {
  return Number(item.latest_release?.size_bytes ?? item.size_bytes) || 0;
}

// Bytes added per simulated step: a seventh of the total, rounded up, at least one byte.
export function simulationStep(total) {
  return Math.max(1, Math.ceil(total / 7));
}

// The last piece of the folder a host's plugins go to, as the preview names it.
const PLUGIN_FOLDERS = { photoshop: 'Plug-ins', sketchup: 'Plugins', '3dsmax': 'scripts' };

// Where the simulated install claims to write.
export function previewTargetLabel(state, item, targets = hostTargets(state)) {
  if (!isPlugin(item)) return 'Qelmar管理器 / assets';
  const host = itemHost(item, targets);
  const target = targets[host];
  if (target.refusal) return target.refusalLabel ?? target.refusal;
  const inst = target.supported;
  if (!inst) return `需要 ${target.name} ${target.floor}+`;
  return `${target.name} ${inst.year} / ${PLUGIN_FOLDERS[host] ?? 'Plugins'}`;
}

// The installed record that the page keeps for a completed task until the workspace refresh
// brings the stored one. `former`: the record that the install replaced, if any.
export function installedFromUpdate(update, item, nowSeconds, former = null) {
  const target = update.target_path || null;
  return {
    item_id: update.item_id,
    kind: item?.kind ?? 'plugin',
    version: update.version,
    target_path: target ?? '安装目标已写入状态库',
    backup_path: null,
    installed_paths: target ? [target] : [],
    backup_entries: [],
    installed_at_epoch: nowSeconds,
    previous_version: former ? former.version : null,
    restore_available: Boolean(former),
  };
}
