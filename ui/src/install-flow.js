// The install flow of the controller: starting an install (through the bridge, or simulated in
// preview mode), following its progress updates, and uninstalling. When the host an install
// goes to is running, the user chooses first: install now (the change takes effect after the
// host restarts), install once the host has quit (a waiting row that starts by itself), or not.
// "全部更新" runs the updates of every updatable, unheld item through the same start, one after
// another, leaving out items whose host runs, and ends with one summary.
import { invoke } from './bridge.js';
import { isExternal, sweepPlan } from './catalog-rules.js';
import { effectiveVersion, friendlyError, isActiveTask } from './helpers.js';
import { findItem } from './state.js';
import {
  SIMULATION_FINISH_MS,
  SIMULATION_STEP_MS,
  installRefusal,
  installedFromUpdate,
  itemTaskId,
  previewTargetLabel,
  queuedRow,
  rowFromUpdate,
  simulationStep,
  simulationTotal,
  taskAnnouncement,
  taskIdParts,
  upsertRow,
  waitingRow,
} from './task-rules.js';
import { addSample } from './transfer-rate.js';

const CANCELLED_TEXT = '安装已取消';
// How often a waiting install asks whether its host still runs.
export const HOST_POLL_MS = 1000;

// `ctx`: { state, render, scheduleRender, showToast, refreshWorkspace, applyWorkspace, openItemLink,
//          nowSeconds, nowMs, announce: { polite }, requestFocus }
export function createInstallFlow(ctx) {
  const { state, render, showToast } = ctx;
  const simulations = new Map(); // task id -> { cancel } of the running simulated install
  const announced = new Map(); // task id -> what the live region said last about it
  const waiting = new Map(); // task id -> timer of an install waiting for its host to quit
  // The running "全部更新": { queue: item ids, current: item id, updated, failed, skipped, held, blocked }.
  let sweep = null;

  // ---- progress updates ----

  function followTransfer(row) {
    const { [row.task_id]: samples, ...others } = state.transfers;
    state.transfers =
      row.status === 'downloading'
        ? { ...others, [row.task_id]: addSample(samples, ctx.nowMs(), row.downloaded_bytes) }
        : others;
  }

  function announce(row) {
    const said = taskAnnouncement(announced.get(row.task_id), row, findItem(state, row.item_id)?.name ?? row.item_id);
    if (!said) return;
    announced.set(row.task_id, said.mark);
    ctx.announce?.polite(said.text);
  }

  function onTaskUpdate(update) {
    if (!update || typeof update !== 'object' || !update.task_id) return;
    const row = rowFromUpdate(update, ctx.nowSeconds());
    state.downloads = upsertRow(state.downloads, row);
    followTransfer(row);
    if (!isActiveTask(row)) state.cancelling = state.cancelling.filter((id) => id !== row.task_id);

    if (row.status === 'completed') {
      const item = findItem(state, row.item_id);
      const former = state.installed.find((record) => record.item_id === row.item_id) ?? null;
      state.busyItemId = null;
      state.error = null;
      state.installed = [
        installedFromUpdate(update, item, ctx.nowSeconds(), former),
        ...state.installed.filter((record) => record.item_id !== row.item_id),
      ];
      render();
      const host = state.restartNotes?.[row.item_id];
      const done = `${item?.name ?? row.item_id} 已安装${host ? `，重启 ${host} 后生效` : ''}`;
      const notice = typeof update.notice === 'string' ? update.notice : null;
      showToast(notice ? `${done}。${notice}` : done, notice ? 8000 : undefined);
      if (!state.previewMode) ctx.refreshWorkspace();
    } else if (row.status === 'failed') {
      state.busyItemId = null;
      state.error = friendlyError(update.error || '安装任务失败');
      render();
      showToast(`安装失败：${state.error}`, 5200, 'danger');
    } else if (row.status === 'cancelled') {
      state.busyItemId = null;
      render();
    } else if (row.status === 'downloading') {
      ctx.scheduleRender();
    } else {
      render();
    }
    announce(row);
    if (sweep && sweep.current === row.item_id && !isActiveTask(row)) {
      sweep.current = null;
      if (row.status === 'completed') sweep.updated.push(row.item_id);
      else sweep.failed.push(row.item_id);
      // Cancelling one update stops the whole sweep.
      if (row.status === 'cancelled') sweep.queue = [];
      sweepNext();
    }
  }

  // ---- simulated install (preview mode) ----

  function stopSimulation(taskId) {
    simulations.get(taskId)?.cancel();
    simulations.delete(taskId);
  }

  function simulate(item) {
    const taskId = itemTaskId(item);
    const total = simulationTotal(item);
    const step = simulationStep(total);
    const base = { task_id: taskId, item_id: item.id, version: effectiveVersion(item), total_bytes: total, error: null };
    const target = `预览模式 / ${previewTargetLabel(state, item)}`;
    stopSimulation(taskId);
    onTaskUpdate({ ...base, status: 'queued', downloaded_bytes: 0, target_path: null });

    let downloaded = 0;
    let finishTimer = null;
    const interval = setInterval(() => {
      downloaded = Math.min(total, downloaded + step);
      if (downloaded < total) {
        onTaskUpdate({ ...base, status: 'downloading', downloaded_bytes: downloaded, target_path: null });
        return;
      }
      clearInterval(interval);
      onTaskUpdate({ ...base, status: 'installing', downloaded_bytes: downloaded, target_path: target });
      finishTimer = setTimeout(() => {
        simulations.delete(taskId);
        onTaskUpdate({ ...base, status: 'completed', downloaded_bytes: total, target_path: target });
      }, SIMULATION_FINISH_MS);
    }, SIMULATION_STEP_MS);
    simulations.set(taskId, {
      cancel() {
        clearInterval(interval);
        clearTimeout(finishTimer);
      },
    });
  }

  // ---- start, retry ----

  // The host installation the item goes to, when it runs now ({ host, name }); null otherwise, and
  // when the question itself fails (not knowing never blocks an install).
  async function runningHost(args) {
    try {
      const answer = await invoke('host_running', args);
      return answer && typeof answer === 'object' ? answer : null;
    } catch {
      return null;
    }
  }

  // `hostDecided`: the user already chose what happens while the host runs. True when a task
  // (or its simulation) started.
  async function startInstall(itemId, { hostDecided = false } = {}) {
    const item = findItem(state, itemId);
    if (!item) return false;
    if (isExternal(item)) {
      ctx.openItemLink(item);
      return false;
    }
    const refusal = installRefusal(state, item);
    if (refusal) {
      showToast(refusal.text, refusal.ms);
      return false;
    }
    if (!hostDecided && !state.previewMode) {
      const running = await runningHost({ item });
      if (running) {
        state.hostChoice = { action: 'install', itemId: item.id, host: running.host, name: running.name };
        ctx.requestFocus?.('#host-choice-now');
        render();
        return false;
      }
      const { [item.id]: _gone, ...notes } = state.restartNotes ?? {};
      state.restartNotes = notes;
    }
    state.error = null;
    state.busyItemId = item.id;
    state.view = 'downloads';
    render();
    if (state.previewMode) {
      simulate(item);
      return true;
    }
    try {
      const taskId = String(await invoke('start_install', { item }));
      // An event of the new task may have arrived before the answer; its row stands. A finished
      // row of the same id (a retry or restart of the same version) gives way to the new one.
      const current = state.downloads.find((row) => row.task_id === taskId);
      if (!current) state.downloads = [queuedRow(taskId, item, ctx.nowSeconds()), ...state.downloads];
      else if (!isActiveTask(current)) state.downloads = upsertRow(state.downloads, queuedRow(taskId, item, ctx.nowSeconds()));
      showToast('安装任务已开始');
      return true;
    } catch (err) {
      state.busyItemId = null;
      state.error = friendlyError(err);
      render();
      showToast(`无法开始安装：${state.error}`, 5200, 'danger');
      return false;
    }
  }

  // ---- update all ----

  async function updateAll() {
    if (sweep || state.busyItemId) {
      showToast('已有安装任务正在处理', 3600);
      return;
    }
    const plan = sweepPlan(state);
    if (!plan.items.length) {
      showToast(plan.held.length ? `没有可更新的项目（已锁定 ${plan.held.length}）` : '没有可更新的项目');
      return;
    }
    sweep = { queue: plan.items.map((item) => item.id), current: null, updated: [], failed: [], skipped: [], ...plan };
    state.sweeping = true;
    render();
    await sweepNext();
  }

  // Starts the next update of the sweep; the end of its task calls this again.
  async function sweepNext() {
    while (sweep && sweep.queue.length) {
      const id = sweep.queue.shift();
      const item = findItem(state, id);
      // Nobody is asked during a sweep: an item whose host runs is left for later.
      if (item && !state.previewMode && (await runningHost({ item }))) {
        sweep.skipped.push(id);
        continue;
      }
      sweep.current = id;
      if (await startInstall(id, { hostDecided: true })) return;
      sweep.current = null;
      sweep.failed.push(id);
    }
    if (!sweep) return;
    const done = sweep;
    sweep = null;
    state.sweeping = false;
    const blocked = done.blocked.length ? `，管理员禁止 ${done.blocked.length}` : '';
    showToast(
      `全部更新完成：已更新 ${done.updated.length}，已锁定 ${done.held.length}，宿主运行中跳过 ${done.skipped.length}${blocked}，失败 ${done.failed.length}`,
      5200,
      done.failed.length ? 'danger' : 'info',
    );
  }


  // ---- a running host: the user's choice ----

  // The control that opened the choice, for each kind of change.
  const CHOICE_ORIGINS = { install: 'start-install', uninstall: 'uninstall-item', restore: 'restore-previous' };

  function dismissHostChoice() {
    const choice = state.hostChoice;
    state.hostChoice = null;
    if (choice) {
      const action = CHOICE_ORIGINS[choice.action] ?? CHOICE_ORIGINS.install;
      ctx.requestFocus?.(`[data-action="${action}"][data-item-id="${choice.itemId.replace(/["\\]/g, '\\$&')}"]`);
    }
    render();
  }

  // Asks, before an uninstall or a restore of an installed item, whether its host runs; true when
  // the change may go on now (the choice is shown otherwise).
  async function hostAllowsChange(action, itemId) {
    const running = await runningHost({ itemId });
    if (!running) return true;
    state.hostChoice = { action, itemId, host: running.host, name: running.name };
    ctx.requestFocus?.('#host-choice-now');
    render();
    return false;
  }

  // "现在安装" / "现在卸载" / "现在恢复": the change goes on and takes effect after a restart.
  function changeNow() {
    const choice = state.hostChoice;
    if (!choice) return;
    state.hostChoice = null;
    state.restartNotes = { ...state.restartNotes, [choice.itemId]: choice.host };
    if (choice.action === 'uninstall') uninstall(choice.itemId, { hostDecided: true });
    else if (choice.action === 'restore') restorePrevious(choice.itemId, { hostDecided: true });
    else startInstall(choice.itemId, { hostDecided: true });
  }

  function stopWaiting(taskId) {
    clearTimeout(waiting.get(taskId));
    waiting.delete(taskId);
  }

  // Shows a waiting row and asks every HOST_POLL_MS whether the host still runs; once it has quit
  // (and no other install runs), the waiting row gives way to the install.
  function installWhenHostQuits() {
    const choice = state.hostChoice;
    const item = choice && findItem(state, choice.itemId);
    state.hostChoice = null;
    if (!item) return render();
    const taskId = itemTaskId(item);
    stopWaiting(taskId);
    onTaskUpdate(waitingRow(taskId, item, choice.host, ctx.nowSeconds()));
    state.view = 'downloads';
    render();
    const poll = async () => {
      if (!waiting.has(taskId)) return;
      const still = await runningHost({ item });
      if (!waiting.has(taskId)) return;
      if (still || installRefusal(state, item)) {
        waiting.set(taskId, setTimeout(poll, HOST_POLL_MS));
        return;
      }
      stopWaiting(taskId);
      state.downloads = state.downloads.filter((row) => row.task_id !== taskId);
      startInstall(item.id, { hostDecided: true });
    };
    waiting.set(taskId, setTimeout(poll, HOST_POLL_MS));
  }

  // ---- cancel ----

  async function cancel(taskId) {
    const row = state.downloads.find((r) => r.task_id === taskId);
    if (!row || state.cancelling.includes(taskId)) return;
    if (waiting.has(taskId)) {
      stopWaiting(taskId);
      onTaskUpdate({ ...row, status: 'cancelled', error: CANCELLED_TEXT, target_path: null });
      return;
    }
    if (state.previewMode) {
      stopSimulation(taskId);
      onTaskUpdate({ ...row, version: taskIdParts(taskId).version, status: 'cancelled', error: CANCELLED_TEXT, target_path: null });
      return;
    }
    state.cancelling = [...state.cancelling, taskId];
    render();
    try {
      // The task ends with its "cancelled" event.
      await invoke('cancel_install', { taskId });
    } catch (err) {
      state.cancelling = state.cancelling.filter((id) => id !== taskId);
      render();
      showToast(`取消失败：${friendlyError(err)}`, 5200, 'danger');
    }
  }

  // ---- uninstall ----

  async function uninstall(itemId, { hostDecided = false } = {}) {
    if (!itemId) return;
    if (!hostDecided && !state.previewMode && !(await hostAllowsChange('uninstall', itemId))) return;
    const host = hostDecided ? state.restartNotes?.[itemId] : null;
    state.error = null;
    showToast('正在卸载项目…', 5200);
    try {
      let notice = null;
      if (state.previewMode) {
        state.installed = state.installed.filter((record) => record.item_id !== itemId);
      } else {
        const result = await invoke('uninstall_item', { itemId });
        ctx.applyWorkspace(result);
        notice = typeof result?.notice === 'string' ? result.notice : null;
      }
      if (state.fileChecks?.[itemId]) {
        const { [itemId]: _gone, ...rest } = state.fileChecks;
        state.fileChecks = rest;
      }
      state.view = 'installed';
      const done = host ? `项目已卸载，重启 ${host} 后生效` : '项目已卸载';
      showToast(notice ? `${done}。${notice}` : done, notice ? 8000 : undefined);
    } catch (err) {
      state.error = `卸载失败：${friendlyError(err)}`;
      showToast(state.error, 5200, 'danger');
    }
  }

  // ---- restore the previous version ----

  function previewRestore(itemId) {
    state.installed = state.installed.map((record) =>
      record.item_id === itemId && record.restore_available
        ? { ...record, version: record.previous_version ?? record.version, previous_version: record.version }
        : record,
    );
  }

  async function restorePrevious(itemId, { hostDecided = false } = {}) {
    if (!itemId) return;
    if (!hostDecided && !state.previewMode && !(await hostAllowsChange('restore', itemId))) return;
    const host = hostDecided ? state.restartNotes?.[itemId] : null;
    state.error = null;
    showToast('正在恢复上一版本…', 5200);
    try {
      if (state.previewMode) previewRestore(itemId);
      else ctx.applyWorkspace(await invoke('restore_previous', { itemId }));
      showToast(host ? `已恢复到上一版本，重启 ${host} 后生效` : '已恢复到上一版本');
    } catch (err) {
      state.error = `恢复失败：${friendlyError(err)}`;
      showToast(state.error, 5200, 'danger');
    }
  }

  return {
    onTaskUpdate,
    startInstall,
    updateAll,
    uninstall,
    cancel,
    restorePrevious,
    stopSimulation,
    simulations,
    dismissHostChoice,
    changeNow,
    installWhenHostQuits,
  };
}
