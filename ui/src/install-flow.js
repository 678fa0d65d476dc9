// The install flow of the controller: starting an install (through the bridge, or simulated in
// preview mode), following its progress updates, and uninstalling.
import { invoke } from './bridge.js';
import { isExternal } from './catalog-rules.js';
import { effectiveVersion, friendlyError } from './helpers.js';
import { findItem } from './state.js';
import {
  SIMULATION_FINISH_MS,
  SIMULATION_STEP_MS,
  installRefusal,
  installedFromUpdate,
  previewTargetLabel,
  queuedRow,
  rowFromUpdate,
  simulationStep,
  simulationTaskId,
  simulationTotal,
  upsertRow,
} from './task-rules.js';

// `ctx`: { state, render, scheduleRender, showToast, refreshWorkspace, applyWorkspace, openItemLink,
//          nowSeconds }
export function createInstallFlow(ctx) {
  const { state, render, showToast } = ctx;
  const simulations = new Map(); // task id -> { cancel } of the running simulated install

  // ---- progress updates ----

  function onTaskUpdate(update) {
    if (!update || typeof update !== 'object' || !update.task_id) return;
    const row = rowFromUpdate(update, ctx.nowSeconds());
    state.downloads = upsertRow(state.downloads, row);

    if (row.status === 'completed') {
      const item = findItem(state, row.item_id);
      state.busyItemId = null;
      state.error = null;
      state.installed = [
        installedFromUpdate(update, item, ctx.nowSeconds()),
        ...state.installed.filter((record) => record.item_id !== row.item_id),
      ];
      render();
      showToast(`${item?.name ?? row.item_id} 已安装`);
      if (!state.previewMode) ctx.refreshWorkspace();
    } else if (row.status === 'failed') {
      state.busyItemId = null;
      state.error = friendlyError(update.error || '安装任务失败');
      render();
      showToast(`安装失败：${state.error}`, 5200);
    } else if (row.status === 'downloading') {
      ctx.scheduleRender();
    } else {
      render();
    }
  }

  // ---- simulated install (preview mode) ----

  function stopSimulation(taskId) {
    simulations.get(taskId)?.cancel();
    simulations.delete(taskId);
  }

  function simulate(item) {
    const taskId = simulationTaskId(item);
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

  async function startInstall(itemId) {
    const item = findItem(state, itemId);
    if (!item) return;
    if (isExternal(item)) {
      ctx.openItemLink(item);
      return;
    }
    const refusal = installRefusal(state, item);
    if (refusal) {
      showToast(refusal.text, refusal.ms);
      return;
    }
    state.error = null;
    state.busyItemId = item.id;
    state.view = 'downloads';
    render();
    if (state.previewMode) {
      simulate(item);
      return;
    }
    try {
      const taskId = String(await invoke('start_install', { item }));
      // An event of the new task may have arrived before the answer; its row stands.
      if (!state.downloads.some((row) => row.task_id === taskId)) {
        state.downloads = [queuedRow(taskId, item, ctx.nowSeconds()), ...state.downloads];
      }
      showToast('安装任务已开始');
    } catch (err) {
      state.busyItemId = null;
      state.error = friendlyError(err);
      render();
      showToast(`无法开始安装：${state.error}`, 5200);
    }
  }

  // ---- uninstall ----

  async function uninstall(itemId) {
    if (!itemId) return;
    state.error = null;
    showToast('正在卸载项目…', 5200);
    try {
      if (state.previewMode) {
        state.installed = state.installed.filter((record) => record.item_id !== itemId);
      } else {
        ctx.applyWorkspace(await invoke('uninstall_item', { itemId }));
      }
      state.view = 'installed';
      showToast('项目已卸载');
    } catch (err) {
      state.error = `卸载失败：${friendlyError(err)}`;
      showToast(state.error, 5200);
    }
  }

  return { onTaskUpdate, startInstall, uninstall, stopSimulation, simulations };
}
