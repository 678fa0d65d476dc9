// The frame of the page: sidebar, top bar, context line, content area, status bar and toast.
import {
  escapeHtml as e,
  hostTargets,
  isActiveTask,
  platformLabel,
  targetChipState,
  targetLine,
} from '../helpers.js';
import { icon } from '../icons.js';
import { catalogItems } from '../state.js';
import { hostChoiceNowLabel, hostChoiceText } from '../task-rules.js';
import { discoverView } from './discover.js';
import { emptyPanel, itemPanel } from './item-panel.js';
import { PAGE_HEADINGS, PAGE_TITLES, downloadsPage, installedPage, settingsPage } from './pages.js';

const NAV = [
  { view: 'discover', label: '发现', title: '浏览目录和可用资源', icon: 'grid' },
  { view: 'installed', label: '已安装', title: '查看已安装项目', icon: 'plug' },
  { view: 'downloads', label: '下载', title: '查看下载和校验任务', icon: 'download' },
  { view: 'settings', label: '设置', title: '管理目标与目录设置', icon: 'settings' },
];

function sidebar(state, targets, counts) {
  const buttons = NAV.map((nav) => {
    const active = state.view === nav.view;
    const count = counts[nav.view] ?? 0;
    return `<button type="button" class="nav-button${active ? ' is-active' : ''}" data-nav="${nav.view}" title="${nav.title}"${
      active ? ' aria-current="page"' : ''
    }>${icon(nav.icon)}<span class="nav-label">${nav.label}</span>${count ? `<span class="nav-count">${count}</span>` : ''}</button>`;
  }).join('');
  return `<aside class="sidebar" aria-label="主导航">
  <div class="brand"><img src="/brand-logo.png" alt="" width="32" height="32" /><span class="brand-text">Qelmar</span></div>
  <nav class="nav" aria-label="工作区">${buttons}</nav>
  <div class="sidebar-foot">
    <button type="button" class="icon-button" data-action="refresh" title="重新检测目标应用" aria-label="重新检测目标应用">${icon('refresh')}</button>
    <div class="target-note">
      <span class="status-dot ${targets.photoshop.supported ? 'is-good' : 'is-warn'}"></span>
      <span class="target-note-text"><small>目标应用</small><span>${e(targetLine(targets))}</span></span>
    </div>
    <div class="profile" role="group" aria-label="当前用户">
      <span class="avatar" aria-hidden="true">Q</span>
      <span class="profile-text"><strong>本地工作区</strong><small>${e(platformLabel(state.platform))}</small></span>
    </div>
  </div>
</aside>`;
}

function bell(state) {
  const available = state.appUpdate.status === 'available';
  const title = available ? `发现客户端 v${state.appUpdate.version ?? ''}` : '检查客户端更新';
  const label = available ? '发现客户端更新' : '检查客户端更新';
  return `<button type="button" class="icon-button bell${available ? ' has-update' : ''}" data-action="open-app-update" title="${e(title)}" aria-label="${label}">${icon('bell')}${
    available ? '<span class="bell-dot" aria-hidden="true"></span>' : ''
  }</button>`;
}

function topBar(state, targets) {
  const ready = Boolean(targets.photoshop.supported);
  return `<header class="top-bar">
  <button type="button" class="icon-button nav-toggle" data-action="toggle-nav" aria-label="打开导航" aria-expanded="${state.mobileNavOpen}">${icon('grid')}</button>
  <label class="search">
    <span class="visually-hidden">搜索插件或素材</span>
    ${icon('search')}
    <input id="catalog-search" name="catalog-search" type="search" placeholder="搜索插件、素材和安装包" autocomplete="off" spellcheck="false" value="${e(state.query)}" />
    <kbd class="key-hint">Ctrl K</kbd>
  </label>
  <div class="top-actions">
    <button type="button" id="help-button" class="icon-button help" title="帮助" aria-label="帮助">${icon('help')}</button>
    ${bell(state)}
    <div class="target-chip ${ready ? 'is-ready' : 'is-warning'}" title="Photoshop、SketchUp 与 3ds Max 目标">
      <span class="status-dot"></span><span class="chip-line">${e(targetLine(targets))}</span><span class="chip-state">${targetChipState(targets)}</span>
    </div>
    <span class="avatar" aria-hidden="true">Q</span>
  </div>
</header>`;
}

// The summary of the status bar: its dot's tone and its text.
export function statusSummary(state, activeTasks = state.downloads.filter(isActiveTask).length) {
  if (state.error) return { tone: 'is-danger', text: state.error };
  if (activeTasks > 0) return { tone: 'is-warn', text: `${activeTasks} 个任务正在处理` };
  if (state.previewMode) return { tone: 'is-good', text: '预览数据 · 桌面桥接未连接' };
  return { tone: 'is-good', text: `目录已同步 · ${catalogItems(state).length} 个条目` };
}

// The window title names the page.
export function documentTitle(state) {
  return `${PAGE_HEADINGS[state.view] ?? PAGE_HEADINGS.discover} · Qelmar管理器`;
}

// The status bar is drawn here; screen readers hear its text through the live regions, which
// stay in place while this markup is rebuilt.
function statusBar(state, activeTasks) {
  const { tone, text } = statusSummary(state, activeTasks);
  return `<footer class="status-bar">
  <div class="status-summary"><span class="status-dot ${tone}"></span><span class="status-text">${e(text)}</span></div>
  <div class="status-meta"><span class="status-source">${e(state.source)}</span><span class="status-hint">Ctrl K 搜索</span></div>
</footer>`;
}

function mainView(state, targets, failedPreviews, hasPendingUpdate) {
  if (state.view === 'installed') return installedPage(state);
  if (state.view === 'downloads') return downloadsPage(state);
  if (state.view === 'settings') return settingsPage(state, { hasPendingUpdate });
  return discoverView(state, targets, failedPreviews);
}

// The whole markup of the root element for the current state. `hasPendingUpdate`: the
// controller holds a found client update that can be installed; `toastEntering`: the toast
// was not on screen at the last render, so it slides in.
// The choice offered when the host a change touches is running; Escape is "取消". Only an install
// can wait for the host to quit (it becomes a waiting task); uninstall and restore are not tasks.
function hostChoicePanel(choice) {
  const later =
    (choice.action ?? 'install') === 'install'
      ? `<button type="button" class="button button-ghost button-small" data-action="host-choice-later">${e(choice.host)} 退出后安装</button>`
      : '';
  return `<div class="host-choice" role="alertdialog" aria-modal="false" aria-labelledby="host-choice-text">
  <p id="host-choice-text">${e(hostChoiceText(choice))}</p>
  <div class="host-choice-actions">
    <button type="button" class="button button-primary button-small" id="host-choice-now" data-action="host-choice-now">${e(hostChoiceNowLabel(choice))}</button>
    ${later}
    <button type="button" class="button button-ghost button-small" data-action="host-choice-cancel">取消</button>
  </div>
</div>`;
}

export function renderApp(state, failedPreviews = new Set(), { hasPendingUpdate = false, toastEntering = false } = {}) {
  const targets = hostTargets(state);
  const activeTasks = state.downloads.filter(isActiveTask).length;
  const discover = state.view === 'discover';
  const context = discover
    ? ''
    : `<nav class="context-line" aria-label="当前位置"><span>Qelmar管理器</span><span class="context-sep" aria-hidden="true">/</span><strong>${
        PAGE_TITLES[state.view] ?? ''
      }</strong></nav>`;
  return `<div class="app-shell${state.mobileNavOpen ? ' nav-open' : ''}${discover ? ' is-discover' : ''}${state.hostChoice ? ' has-host-choice' : ''}">
${sidebar(state, targets, { installed: state.installed.length, downloads: activeTasks })}
<div class="content">
${topBar(state, targets)}
${context}
${state.hostChoice ? hostChoicePanel(state.hostChoice) : ''}
<div class="main-area">
  <main class="main-view">${mainView(state, targets, failedPreviews, hasPendingUpdate)}</main>
  ${discover ? itemPanel(state, targets) : emptyPanel()}
</div>
${state.toast ? `<div class="toast tone-${state.toastTone === 'danger' ? 'danger' : 'info'}${toastEntering ? ' entering' : ''}">${e(state.toast)}</div>` : ''}
${statusBar(state, activeTasks)}
</div>
${state.mobileNavOpen ? '<button type="button" class="nav-backdrop" data-action="toggle-nav" tabindex="-1" aria-hidden="true"></button>' : ''}
</div>`;
}
