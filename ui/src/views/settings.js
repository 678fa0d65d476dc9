// The settings page: the client update, the install targets and the storage paths.
import { appUpdateRow } from '../app-update-rules.js';
import { escapeHtml as e } from '../helpers.js';
import { CLEANUP_QUESTION, settingsRows, storageRow } from '../settings-rules.js';
import { badgeHtml, pageHead } from './parts.js';

// The question that "清理" asks in the page before anything is deleted.
function cleanupConfirmation() {
  return `<div class="setting-confirm" role="group" aria-labelledby="cleanup-question">
  <p id="cleanup-question">${e(CLEANUP_QUESTION)}</p>
  <div class="setting-confirm-actions">
    <button type="button" class="button button-danger button-small" data-action="confirm-cleanup">确认清理</button>
    <button type="button" class="button button-ghost button-small" data-action="cancel-cleanup">取消</button>
  </div>
</div>`;
}

function settingRow({ title, text, badge, button, after = '' }) {
  const action = button
    ? `<button type="button" class="button button-ghost button-small" data-action="${e(button.action)}"${button.disabled ? ' disabled' : ''}>${e(button.label)}</button>`
    : '';
  return `<div class="setting-row${after ? ' has-confirm' : ''}" data-row="setting:${e(title)}">
  <div class="setting-main"><strong class="setting-title">${e(title)}</strong><p class="setting-text" title="${e(text)}">${e(text)}</p></div>
  <div class="setting-side">${badgeHtml(badge)}${action}</div>
  ${after}
</div>`;
}

const MANAGED = { label: '由管理员管理', tone: 'accent' };

// The settings the administrator's policy fixes, or why the policy could not be read.
function policyRow(policy) {
  if (!policy) return null;
  if (policy.error) return { title: '管理策略', text: policy.error, badge: { label: '无法读取', tone: 'danger' } };
  const keys = Array.isArray(policy.managed_keys) ? policy.managed_keys : [];
  if (!keys.length) return null;
  return { title: '管理策略', text: `由管理员设定：${keys.join('、')}`, badge: MANAGED };
}

// The client update cannot be installed from here when the policy turns it off.
function managedUpdateRow(state, row) {
  if (state.policy?.disable_self_update !== true) return row;
  return { ...row, badge: MANAGED, button: row.button ? { ...row.button, disabled: true } : row.button };
}

// `hasPendingUpdate`: the controller holds a found client update that can be installed.
export function settingsPage(state, { hasPendingUpdate = false } = {}) {
  const storage = { ...storageRow(state.storage), after: state.storage.confirming ? cleanupConfirmation() : '' };
  const rows = [managedUpdateRow(state, appUpdateRow(state, hasPendingUpdate)), ...settingsRows(state), storage];
  const policy = policyRow(state.policy);
  if (policy) rows.unshift(policy);
  return `<div class="page page-settings">${pageHead({
    page: true,
    kicker: '工作区配置',
    heading: '目标与存储',
    description: '自动检测 Photoshop 2025+、SketchUp 2021+ 与 3ds Max 2024+，素材和任务状态保存在应用数据目录。',
  })}
<div class="setting-list">${rows.map(settingRow).join('')}</div>
<p class="setting-note"><span class="status-dot is-good"></span>所有安装仍经过 SHA-256 校验和安全 staging 流程，不会直接覆盖现有目录。</p>
</div>`;
}
