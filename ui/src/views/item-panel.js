// The item panel beside the discover page: installed summary, install targets, current selection.
import { hasUpdate, hostLabel, isExternal, panelActionLabel, showsPhotoshopDownload } from '../catalog-rules.js';
import { effectiveVersion, escapeHtml as e, hostTargets } from '../helpers.js';
import { icon } from '../icons.js';
import { changeLine, fileCheckOf, filesChanged } from '../file-check-flow.js';
import { findItem } from '../state.js';
import { actionButton, failureLine, photoshopDownloadButton } from './discover.js';
import { markText } from './parts.js';

function installedSection(state) {
  const rows = state.installed.slice(0, 4).map((record) => {
    const name = findItem(state, record.item_id)?.name ?? record.item_id;
    return `<button type="button" class="panel-row" data-action="view-details" data-item-id="${e(record.item_id)}">
  <span class="mark" aria-hidden="true">${markText(record.kind)}</span>
  <span class="panel-row-text"><strong>${e(name)}</strong><small>v${e(record.version)} · 已安装</small></span>
  <span class="panel-row-check">${icon('check')}</span>
</button>`;
  });
  const body = rows.length
    ? `<div class="panel-list">${rows.join('')}</div>`
    : `<div class="panel-empty"><span class="mark" aria-hidden="true">＋</span><p>还没有安装项目</p><button type="button" class="button button-ghost button-small" data-nav="discover">浏览资源</button></div>`;
  return `<section class="panel-section">
  <header class="panel-head"><h3>已安装的项目</h3><button type="button" class="link-button" data-nav="installed">查看全部</button></header>
  ${body}
</section>`;
}

function targetsSection(state, targets) {
  const anySupported = Object.values(targets).some((t) => t.supported);
  const ps = targets.photoshop;
  let summary;
  if (ps.supported) summary = `Photoshop ${ps.supported.year}`;
  else if (ps.newest) summary = `Photoshop ${ps.newest.year}（不兼容）`;
  else summary = `未检测到 Photoshop ${ps.floor}+`;
  for (const [host, target] of Object.entries(targets)) {
    if (host !== 'photoshop' && target.supported) summary += ` · ${target.name} ${target.supported.year}`;
  }
  let hint;
  if (state.platform === 'macos' && ps.supported) hint = '通过 macOS 系统安装器申请权限';
  else if (anySupported) hint = '按插件宿主写入对应目录';
  else hint = '需要先安装兼容版本后重新检测';
  return `<section class="panel-section">
  <header class="panel-head"><h3>安装目标</h3>${
    anySupported ? '<span class="badge tone-success">可用</span>' : '<span class="badge tone-warning">待检测</span>'
  }</header>
  <p class="panel-summary">${e(summary)}</p>
  <p class="panel-hint">${e(hint)}</p>
</section>`;
}

// Before an update: what the offered version changes, where the catalog says it.
function releaseNotes(state, item) {
  if (typeof item.release_notes !== 'string' || !item.release_notes || !hasUpdate(state, item)) return '';
  return `<div class="panel-notes"><h4>更新内容</h4><p>${e(item.release_notes)}</p></div>`;
}

// The last check of an installed item's files: its summary ("3 个文件已更改") and the list.
function filesSection(state, item) {
  const record = state.installed.find((entry) => entry.item_id === item.id);
  if (!record) return '';
  const check = fileCheckOf(state, item.id);
  const busy = check?.status === 'checking' || check?.status === 'repairing';
  const changed = filesChanged(state, item.id);
  let body = '';
  if (check?.status === 'checking') body = '<p class="panel-hint">正在检查文件…</p>';
  else if (check?.status === 'repairing') body = '<p class="panel-hint">正在修复…</p>';
  else if (check?.status === 'error') body = `<p class="panel-failure">${e(check.error)}</p>`;
  else if (check?.result) {
    const list = (check.result.changes ?? []).map((change) => `<li><code>${e(changeLine(change))}</code></li>`).join('');
    body = `<p class="panel-summary">${e(check.result.summary)}</p>${list ? `<ul class="file-changes">${list}</ul>` : ''}`;
  }
  const button = (action, label) =>
    `<button type="button" class="button button-ghost button-small" data-action="${action}" data-item-id="${e(item.id)}"${busy ? ' disabled' : ''}>${label}</button>`;
  return `<div class="panel-files">
  <h4>文件检查${changed ? ' <span class="badge tone-danger">文件已更改</span>' : ''}</h4>
  ${body}
  <div class="panel-actions">${button('verify-item', '检查文件')}${changed ? button('repair-item', '修复') : ''}</div>
</div>`;
}

function selectionSection(state, item, targets) {
  let line;
  if (item.coming_soon) line = '桌面端 · 预留位置';
  else if (isExternal(item)) line = '素材 · 百度网盘';
  else line = `${hostLabel(item)} · v${effectiveVersion(item)}`;
  // An item of a studio catalog says where it comes from.
  if (typeof item.source === 'string' && item.source) line += ` · 来源 ${item.source}`;
  return `<section class="panel-section panel-selection">
  <header class="panel-head"><h3>当前选择</h3><button type="button" class="link-button" data-action="view-details" data-item-id="${e(item.id)}">详情</button></header>
  <div class="panel-item">
    <span class="mark" aria-hidden="true">${markText(item.kind)}</span>
    <span class="panel-row-text"><strong>${e(item.name)}</strong><small>${e(line)}</small></span>
  </div>
  <p class="panel-desc">${e(item.description || '暂无描述。')}</p>
  ${releaseNotes(state, item)}
  ${filesSection(state, item)}
  ${failureLine(state, item, 'panel-failure')}
  <div class="panel-actions">${actionButton(state, item, panelActionLabel(state, item), targets, ' button-wide')}${
    showsPhotoshopDownload(item, targets) ? photoshopDownloadButton() : ''
  }</div>
</section>`;
}

export function itemPanel(state, targets = hostTargets(state)) {
  const item = state.selectedId == null ? null : findItem(state, state.selectedId);
  return `<aside class="item-panel" aria-label="条目详情">
${installedSection(state)}
${targetsSection(state, targets)}
${item ? selectionSection(state, item, targets) : ''}
</aside>`;
}

export function emptyPanel() {
  return `<aside class="item-panel item-panel-empty" aria-label="条目详情"><p>切换到发现页查看条目详情</p></aside>`;
}
