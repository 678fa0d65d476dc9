// The settings page: the client update, the install targets and the storage paths.
import { appUpdateRow } from '../app-update-rules.js';
import { BUNDLE_PATH_ID } from '../bundle-import.js';
import { mirrorRows } from '../mirror-settings.js';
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

// "导入离线包": the bundle's path and the button that imports it.
function bundleImportRow(importing, path) {
  return `<div class="setting-row" data-row="setting:导入离线包">
  <div class="setting-main"><strong class="setting-title">导入离线包</strong><p class="setting-text">从 .qelmarbundle 文件导入签名目录和安装包，无需联网。</p></div>
  <div class="setting-side"><input id="${BUNDLE_PATH_ID}" class="setting-input" type="text" placeholder="离线包文件路径" aria-label="离线包文件路径" value="${e(path)}"${importing ? ' disabled' : ''}><button type="button" class="button button-ghost button-small" data-action="import-bundle"${importing ? ' disabled' : ''}>${importing ? '正在导入…' : '导入'}</button></div>
</div>`;
}

// `hasPendingUpdate`: the controller holds a found client update that can be installed.
export function settingsPage(state, { hasPendingUpdate = false } = {}) {
  const storage = { ...storageRow(state.storage), after: state.storage.confirming ? cleanupConfirmation() : '' };
  const rows = [appUpdateRow(state, hasPendingUpdate), ...settingsRows(state), storage, ...mirrorRows(state.mirrors)];
  return `<div class="page page-settings">${pageHead({
    page: true,
    kicker: '工作区配置',
    heading: '目标与存储',
    description: '自动检测 Photoshop 2025+、SketchUp 2021+ 与 3ds Max 2024+，素材和任务状态保存在应用数据目录。',
  })}
<div class="setting-list">${rows.map(settingRow).join('')}${bundleImportRow(Boolean(state.bundleImporting), state.bundlePath ?? '')}</div>
<p class="setting-note"><span class="status-dot is-good"></span>所有安装仍经过 SHA-256 校验和安全 staging 流程，不会直接覆盖现有目录。</p>
</div>`;
}
