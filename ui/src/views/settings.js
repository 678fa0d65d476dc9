// The settings page: the client update, the install targets and the storage paths.
import { appUpdateRow } from '../app-update-rules.js';
import { escapeHtml as e } from '../helpers.js';
import { settingsRows } from '../settings-rules.js';
import { badgeHtml, pageHead } from './parts.js';

function settingRow({ title, text, badge, button }) {
  const action = button
    ? `<button type="button" class="button button-ghost button-small" data-action="${e(button.action)}"${button.disabled ? ' disabled' : ''}>${e(button.label)}</button>`
    : '';
  return `<div class="setting-row">
  <div class="setting-main"><strong class="setting-title">${e(title)}</strong><p class="setting-text" title="${e(text)}">${e(text)}</p></div>
  <div class="setting-side">${badgeHtml(badge)}${action}</div>
</div>`;
}

// `hasPendingUpdate`: the controller holds a found client update that can be installed.
export function settingsPage(state, { hasPendingUpdate = false } = {}) {
  const rows = [appUpdateRow(state, hasPendingUpdate), ...settingsRows(state)];
  return `<div class="page page-settings">${pageHead({
    kicker: '工作区配置',
    heading: '目标与存储',
    description: '自动检测 Photoshop 2025+、SketchUp 2021+ 与 3ds Max 2024+，素材和任务状态保存在应用数据目录。',
  })}
<div class="setting-list">${rows.map(settingRow).join('')}</div>
<p class="setting-note"><span class="status-dot is-good"></span>所有安装仍经过 SHA-256 校验和安全 staging 流程，不会直接覆盖现有目录。</p>
</div>`;
}
