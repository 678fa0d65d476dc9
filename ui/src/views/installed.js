// The installed page: every installed record with its version, target and the uninstall button,
// and "全部更新" while some unheld item has a newer version.
import { actionDisabled, hasUpdate, hostLabel, sweepPlan } from '../catalog-rules.js';
import { effectiveVersion, escapeHtml as e } from '../helpers.js';
import { fileCheckOf, filesChanged } from '../file-check-flow.js';
import { findItem } from '../state.js';
import { badgeHtml, emptyState, markText, pageHead } from './parts.js';

function installedRow(state, record) {
  const item = findItem(state, record.item_id);
  const update = Boolean(item) && hasUpdate(state, item);
  const changed = filesChanged(state, record.item_id);
  const check = fileCheckOf(state, record.item_id);
  const held = Object.hasOwn(state.holds ?? {}, record.item_id);
  let badge = update ? { label: '有更新', tone: 'warning' } : { label: '已安装', tone: 'success' };
  if (held) badge = { label: `已锁定 v${state.holds[record.item_id] ?? record.version}`, tone: 'accent' };
  if (changed) badge = { label: '文件已更改', tone: 'danger' };
  const line = item ? `${hostLabel(item)} · ${item.install_name}` : '目录条目已不在当前目录';
  const version = `v${record.version}${update ? ` → v${effectiveVersion(item)}` : ''} · ${record.target_path}`;
  const name = item?.name ?? record.item_id;
  const restorable = record.restore_available === true;
  const restartHost = state.restartNotes?.[record.item_id] ?? null;
  const previous = record.previous_version ? `上一版本 v${record.previous_version}` : '上一版本';
  const small = (action, label, extra = '') =>
    `<button type="button" class="button ${action === 'start-install' ? 'button-primary' : 'button-ghost'} button-small" data-action="${action}" data-item-id="${e(
      record.item_id,
    )}" aria-label="${e(`${label} ${name}`)}"${extra}>${label}</button>`;
  const buttons = [
    update ? small('start-install', '更新', actionDisabled(state, item) ? ' disabled' : '') : '',
    restorable ? small('restore-previous', '恢复上一版本') : '',
    small('verify-item', check?.status === 'checking' ? '正在检查…' : '检查文件', check?.status === 'checking' || check?.status === 'repairing' ? ' disabled' : ''),
    changed ? small('repair-item', check?.status === 'repairing' ? '正在修复…' : '修复', check?.status === 'repairing' ? ' disabled' : '') : '',
    small('toggle-hold', held ? '解除锁定' : '锁定版本', ` aria-pressed="${held}"`),
    small('uninstall-item', '卸载项目'),
  ].join('');
  return `<article class="installed-row" data-row="installed:${e(record.item_id)}">
  <span class="mark" aria-hidden="true">${markText(record.kind)}</span>
  <div class="installed-main">
    <div class="task-title"><strong class="installed-name">${e(name)}</strong>${badgeHtml(badge)}</div>
    <p class="installed-line">${e(line)}</p>
    <p class="installed-version" title="${e(record.target_path)}">${e(version)}</p>
    ${restorable ? `<p class="installed-previous">${e(previous)}</p>` : ''}
    ${restartHost ? `<p class="installed-restart">重启 ${e(restartHost)} 后生效</p>` : ''}
    ${check?.status === 'done' && check.result ? `<p class="installed-files">${e(check.result.summary)}</p>` : ''}
  </div>
  <div class="installed-actions">${buttons}</div>
</article>`;
}

function updateAllBar(state) {
  const count = sweepPlan(state).items.length;
  if (!count && !state.sweeping) return '';
  const busy = Boolean(state.sweeping || state.busyItemId);
  return `<div class="installed-toolbar">
  <button type="button" class="button button-primary button-small" data-action="update-all" aria-label="全部更新（${count} 个可更新）"${
    busy ? ' disabled' : ''
  }>${state.sweeping ? '正在全部更新…' : '全部更新'}</button>
</div>`;
}

export function installedPage(state) {
  const body = state.installed.length
    ? `${updateAllBar(state)}<div class="row-list installed-list">${state.installed.map((record) => installedRow(state, record)).join('')}</div>`
    : emptyState({
        mark: '＋',
        heading: '还没有安装项目',
        text: '从发现页选择插件或素材，完成下载和校验后会显示在这里。',
        button: '<button type="button" class="button button-ghost" data-nav="discover">浏览资源</button>',
        level: 2,
      });
  return `<div class="page page-installed">${pageHead({
    page: true,
    kicker: '本地状态',
    heading: '已安装项目',
    description: '查看版本、安装目标和可执行的卸载操作。',
    count: `<span class="section-count"><strong>${state.installed.length}</strong>个已安装</span>`,
  })}
${body}
</div>`;
}
