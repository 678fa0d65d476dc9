// The settings page: the client update, the install targets, the storage paths and the studio
// catalog sources.
import { appUpdateRow } from '../app-update-rules.js';
import { BUNDLE_PATH_ID } from '../bundle-import.js';
import { MIRROR_ADDRESS_ID, mirrorLists, mirrorRows } from '../mirror-settings.js';
import { escapeHtml as e, hostTargets } from '../helpers.js';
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

function sourceRow(source, busy) {
  const text = `${source.url} · 密钥 ${source.key_id ?? '未知'}`;
  return `<div class="setting-row" data-row="source:${e(source.name)}">
  <div class="setting-main"><strong class="setting-title">${e(source.name)}</strong><p class="setting-text" title="${e(text)}">${e(text)}</p></div>
  <div class="setting-side">${badgeHtml({ label: '已签名', tone: 'success' })}${
    // A source the studio's managed policy sets is not the user's to remove.
    source.managed
      ? badgeHtml({ label: '管理策略', tone: 'neutral' })
      : `<button type="button" class="button button-ghost button-small" data-action="remove-catalog-source" data-source-name="${e(source.name)}" aria-label="${e(`移除目录来源 ${source.name}`)}"${busy ? ' disabled' : ''}>移除</button>`
  }</div>
</div>`;
}

function sourceList(sources) {
  if (sources.status === 'error') return `<p class="source-empty" role="alert">无法读取目录来源：${e(sources.error)}</p>`;
  if (sources.status !== 'ready') return '<p class="source-empty">正在读取目录来源…</p>';
  if (!sources.list.length) return '<p class="source-empty">还没有工作室目录。</p>';
  return `<div class="setting-list">${sources.list.map((source) => sourceRow(source, sources.busy)).join('')}</div>`;
}

// "目录来源": the studio catalogs beside the vendor's, each signed with the studio's own key.
export function sourcesSection(sources) {
  const { form, busy, formError } = sources;
  const field = (name, label, value, attrs = '') =>
    `<label${name === 'key' ? ' class="source-key-field"' : ''}>${e(label)}<input id="source-${name}" data-source-field="${name}" value="${e(value)}" autocomplete="off" spellcheck="false"${attrs} /></label>`;
  return `<section class="source-section" aria-labelledby="sources-heading">
<h2 id="sources-heading">目录来源</h2>
<p class="source-intro">工作室目录必须用自己的 minisign 密钥签名；其条目在目录中标出来源，不能替换官方目录或其他来源的条目。</p>
${sourceList(sources)}
<div class="source-form" role="group" aria-label="添加目录来源">
  ${field('name', '名称', form.name, ' placeholder="studio-a" maxlength="64"')}
  ${field('url', '目录地址', form.url, ' type="url" placeholder="https://…/catalog.json"')}
  ${field('key', '签名公钥', form.key, ' placeholder="RW…"')}
  <div class="source-form-foot"><span class="source-form-error"${formError ? ' role="alert"' : ''}>${e(formError ?? '')}</span><button type="button" class="button button-small" data-action="add-catalog-source"${busy ? ' disabled' : ''}>添加</button></div>
</div>
</section>`;
}

// One mirror in the order it is tried: the policy's read-only, the user's with its order and
// removal.
function mirrorRow(address, place, { managed = false, first = false, last = false, busy = false } = {}) {
  const button = (action, label, aria, disabled, extra = '') =>
    `<button type="button" class="button button-ghost button-small" data-action="${action}" data-mirror="${e(address)}"${extra} aria-label="${e(`${aria} ${address}`)}"${disabled ? ' disabled' : ''}>${label}</button>`;
  const side = managed
    ? badgeHtml({ label: '管理策略', tone: 'neutral' })
    : button('move-mirror', '上移', '上移镜像', busy || first, ' data-direction="-1"') +
      button('move-mirror', '下移', '下移镜像', busy || last, ' data-direction="1"') +
      button('remove-mirror', '移除', '移除镜像', busy);
  const text = managed ? `第 ${place} 个尝试 · 由管理员设定，不能在此更改` : `第 ${place} 个尝试`;
  return `<div class="setting-row" data-row="mirror:${e(address)}">
  <div class="setting-main"><strong class="setting-title" title="${e(address)}">${e(address)}</strong><p class="setting-text">${e(text)}</p></div>
  <div class="setting-side">${side}</div>
</div>`;
}

function mirrorList(mirrors) {
  if (mirrors.status === 'error') return `<p class="mirror-empty" role="alert">无法读取镜像设置：${e(mirrors.error ?? '')}</p>`;
  if (mirrors.status !== 'ready') return '<p class="mirror-empty">正在读取镜像…</p>';
  const { managed, own } = mirrorLists(mirrors);
  if (!managed.length && !own.length) return '<p class="mirror-empty">还没有镜像，下载直接连接官方地址。</p>';
  const busy = Boolean(mirrors.saving);
  const rows = [
    ...managed.map((address, i) => mirrorRow(address, i + 1, { managed: true })),
    ...own.map((address, i) =>
      mirrorRow(address, managed.length + i + 1, { first: i === 0, last: i === own.length - 1, busy })),
  ];
  return `<div class="setting-list">${rows.join('')}</div>`;
}

// "镜像": the mirrors a download tries before the vendor, and the form that adds one.
export function mirrorSection(mirrors = { status: 'idle' }) {
  const busy = mirrors.status !== 'ready' || Boolean(mirrors.saving);
  const formError = mirrors.formError ?? '';
  return `<section class="source-section mirror-section" aria-labelledby="mirrors-heading">
<h2 id="mirrors-heading">镜像</h2>
<p class="source-intro">下载时按顺序先尝试这些镜像，再连接官方地址；镜像中的安装包同样按大小和 SHA-256 校验。</p>
${mirrorList(mirrors)}
<div class="source-form" role="group" aria-label="添加镜像">
  <label class="source-key-field">镜像地址<input id="${MIRROR_ADDRESS_ID}" value="${e(mirrors.address ?? '')}" placeholder="https://… 或 file:///…" autocomplete="off" spellcheck="false" /></label>
  <div class="source-form-foot"><span class="mirror-form-error"${formError ? ' role="alert"' : ''}>${e(formError)}</span><button type="button" class="button button-small" data-action="add-mirror"${busy ? ' disabled' : ''}>添加</button></div>
</div>
</section>`;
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

// "导入离线包": the bundle's path and the button that imports it.
function bundleImportRow(importing, path) {
  return `<div class="setting-row" data-row="setting:导入离线包">
  <div class="setting-main"><strong class="setting-title">导入离线包</strong><p class="setting-text">从 .qelmarbundle 文件导入签名目录和安装包，无需联网。</p></div>
  <div class="setting-side"><input id="${BUNDLE_PATH_ID}" class="setting-input" type="text" placeholder="离线包文件路径" aria-label="离线包文件路径" value="${e(path)}"${importing ? ' disabled' : ''}><button type="button" class="button button-ghost button-small" data-action="import-bundle"${importing ? ' disabled' : ''}>${importing ? '正在导入…' : '导入'}</button></div>
</div>`;
}

// "Photoshop 2025+、SketchUp 2021+ 与 3ds Max 2024+": every host with its floor year.
function detectedHosts(targets) {
  const names = Object.values(targets).map(({ name, floor }) => `${name} ${floor}+`);
  return names.length > 1 ? `${names.slice(0, -1).join('、')} 与 ${names.at(-1)}` : names.join('');
}

// `hasPendingUpdate`: the controller holds a found client update that can be installed.
export function settingsPage(state, { hasPendingUpdate = false } = {}) {
  const storage = { ...storageRow(state.storage), after: state.storage.confirming ? cleanupConfirmation() : '' };
  const rows = [
    managedUpdateRow(state, appUpdateRow(state, hasPendingUpdate)),
    ...settingsRows(state),
    storage,
    ...mirrorRows(state.mirrors),
  ];
  const policy = policyRow(state.policy);
  if (policy) rows.unshift(policy);
  return `<div class="page page-settings">${pageHead({
    page: true,
    kicker: '工作区配置',
    heading: '目标与存储',
    description: `自动检测 ${detectedHosts(hostTargets(state))}，素材和任务状态保存在应用数据目录。`,
  })}
<div class="setting-list">${rows.map(settingRow).join('')}${bundleImportRow(Boolean(state.bundleImporting), state.bundlePath ?? '')}</div>
<p class="setting-note"><span class="status-dot is-good"></span>所有安装仍经过 SHA-256 校验和安全 staging 流程，不会直接覆盖现有目录。</p>
${mirrorSection(state.mirrors)}
${sourcesSection(state.sources)}
</div>`;
}
