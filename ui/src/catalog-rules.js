// Rules of the catalog browser: which badge, label, size text and button state an item gets,
// and which items a filter and search list.
import {
  compareVersions,
  effectiveVersion,
  hostTargets,
  isActiveTask,
  sizeText,
  taskLabel,
  taskTone,
} from './helpers.js';

export const FEATURED_IDS = ['tolvik', 'demo-assets'];

export const FILTERS = [
  ['all', '全部'],
  ['3dsmax', '3ds Max 插件'],
  ['photoshop', 'PS 插件'],
  ['sketchup', 'SU 插件'],
  ['asset', '素材'],
];

const hasText = (value) => typeof value === 'string' && value.trim() !== '';

export const isExternal = (item) => item.delivery === 'external';
export const isPlugin = (item) => item.kind === 'plugin';

export function isVerifiable(item) {
  if (isExternal(item)) return false;
  const release = item.latest_release;
  if (release) return hasText(release.sha256) && Number(release.size_bytes) > 0;
  return !item.latest_manifest_url && hasText(item.sha256) && Number(item.size_bytes) > 0;
}

export function isReleasePending(item) {
  return !isExternal(item) && Boolean(item.latest_manifest_url) && !isVerifiable(item);
}

export function installedRecord(state, item) {
  return state.installed.find((record) => record.item_id === item.id) ?? null;
}

export function hasUpdate(state, item) {
  const record = installedRecord(state, item);
  return Boolean(record) && compareVersions(effectiveVersion(item), record.version) > 0;
}

// What "全部更新" does with the installed items that have a newer version: `items` it updates,
// `held` (ids) it leaves at their version, `blocked` (ids) the administrator's policy forbids.
export function sweepPlan(state) {
  const blocked = new Set(state.policy?.blocked_items ?? []);
  const plan = { items: [], held: [], blocked: [] };
  const catalog = Array.isArray(state.catalog?.items) ? state.catalog.items : [];
  for (const record of state.installed) {
    const item = catalog.find((entry) => entry.id === record.item_id);
    if (!item || !hasUpdate(state, item)) continue;
    if (Object.hasOwn(state.holds ?? {}, item.id)) plan.held.push(item.id);
    else if (blocked.has(item.id)) plan.blocked.push(item.id);
    else plan.items.push(item);
  }
  return plan;
}

// The host key that decides an item's target: a host the page does not know is Photoshop.
export function itemHost(item, targets) {
  return Object.hasOwn(targets, item.host) ? item.host : 'photoshop';
}

export function hostAvailable(state, item, targets = hostTargets(state)) {
  if (!isPlugin(item)) return true;
  const target = targets[itemHost(item, targets)];
  return !target.refusal && Boolean(target.supported);
}

export function sizeLabel(item) {
  if (isExternal(item)) return '网盘资源';
  const release = item.latest_release;
  if (release && release.size_bytes == null) return '版本源待补充';
  if (item.latest_manifest_url && !release) return '版本源未同步';
  return sizeText(release?.size_bytes ?? item.size_bytes);
}

export function previewImage(item) {
  const fromRelease = String(item.latest_release?.preview_url ?? '').trim();
  const url = fromRelease || String(item.preview_url ?? '').trim();
  return /^https:\/\//i.test(url) ? url : null;
}

export function hostLabel(item) {
  if (!isPlugin(item)) return '通用素材';
  if (item.host === 'sketchup') return 'SketchUp';
  if (item.host === '3dsmax') return '3ds Max';
  return 'Photoshop';
}

export function formatLabel(item) {
  if (item.format === 'rbz_plugin') return 'RBZ 插件';
  return isPlugin(item) ? '插件' : '素材';
}

const badge = (label, tone) => ({ label, tone });

// Judges the item against the supported installation of its host within the item's year bounds.
function judge(target, floor, min, max, words) {
  const { supported, newest } = target;
  if (!supported) return newest ? badge(`${words.bad}${newest.year}`, 'danger') : badge(words.none, 'warning');
  const low = Math.max(min ?? floor, floor);
  const year = supported.year;
  if (year < low || (max != null && year > max)) return badge(`${words.outside}${year}`, 'danger');
  return badge(`${words.good}${year}`, 'success');
}

// The badge words of a host; Photoshop's say less where its name is understood.
function judgeWords(host, target) {
  const words = {
    bad: `不兼容 ${target.name} `, none: '等待检测', outside: `不兼容 ${target.name} `, good: `兼容 ${target.name} `,
  };
  if (host === 'photoshop') return { ...words, none: `未检测到 PS ${target.floor}+`, outside: '不兼容 ' };
  return words;
}

export function compatibilityBadge(state, item, targets = hostTargets(state)) {
  if (!isPlugin(item)) return badge('通用素材', 'neutral');
  const host = itemHost(item, targets);
  const target = targets[host];
  if (target.refusal) return badge(target.refusalLabel ?? target.refusal, 'danger');
  const min = target.minKey ? item[target.minKey] : null;
  const max = target.maxKey ? item[target.maxKey] : null;
  return judge(target, target.floor, min, max, judgeWords(host, target));
}

export function activeTask(state, item) {
  return state.downloads.find((task) => task.item_id === item.id && isActiveTask(task)) ?? null;
}

// The friendly reason of the item's last failure, while its newest task row is a failed one and
// no task of it runs; else null.
export function lastFailure(state, item) {
  if (activeTask(state, item)) return null;
  const firstRow = state.downloads.find((row) => row.item_id === item.id);
  return firstRow?.status === 'failed' ? firstRow.error || '安装任务失败' : null;
}

export function cardBadge(state, item, targets = hostTargets(state)) {
  if (item.coming_soon) return badge('即将上线', 'warning');
  if (isExternal(item)) return badge('网盘资源', 'neutral');
  const task = activeTask(state, item);
  if (task) return badge(taskLabel(task.status, task.host), taskTone(task.status));
  const firstRow = state.downloads.find((row) => row.item_id === item.id);
  if (firstRow?.status === 'failed') return badge('上次失败', 'danger');
  if (hasUpdate(state, item)) return badge('有更新', 'warning');
  if (installedRecord(state, item)) return badge('已安装', 'success');
  return compatibilityBadge(state, item, targets);
}

export function actionName(item) {
  return isExternal(item) ? 'open-external' : 'start-install';
}

export function actionDisabled(state, item, targets = hostTargets(state)) {
  if (item.coming_soon) return true;
  if (activeTask(state, item)) return true;
  if (isExternal(item)) return !hasText(item.external_url);
  if (isPlugin(item)) {
    if (!hostAvailable(state, item, targets)) return true;
    if (compatibilityBadge(state, item, targets).tone === 'danger') return true;
  }
  return isReleasePending(item) && !state.previewMode;
}

function externalLabel(item) {
  return hasText(item.external_url) ? '打开网盘' : '未配置链接';
}

export function cardActionLabel(state, item) {
  if (item.coming_soon) return '即将上线';
  if (isExternal(item)) return externalLabel(item);
  const task = activeTask(state, item);
  if (task) return taskLabel(task.status, task.host);
  if (installedRecord(state, item)) return hasUpdate(state, item) ? '更新' : '重新安装';
  if (state.previewMode && isReleasePending(item)) return '预览安装';
  return '安装';
}

export function panelActionLabel(state, item) {
  if (item.coming_soon) return '即将上线';
  if (isExternal(item)) return externalLabel(item);
  if (isVerifiable(item)) {
    if (hasUpdate(state, item)) return '更新';
    return installedRecord(state, item) ? '重新安装' : '安装此项目';
  }
  return state.previewMode ? '预览安装' : '等待完整性信息';
}

export function showsPhotoshopDownload(item, targets) {
  return !item.coming_soon && isPlugin(item) && item.host === 'photoshop' && !targets.photoshop.supported;
}

export function integrity(item) {
  if (item.coming_soon) return { text: '预留位置', ready: false };
  if (isExternal(item)) return { text: '百度网盘', ready: true };
  if (isVerifiable(item)) return { text: '已校验', ready: true };
  return { text: '等待校验信息', ready: false };
}

export function metaChips(item) {
  if (item.coming_soon) return ['桌面端', '即将上线', '预留位置'];
  if (isExternal(item)) return ['素材', '网盘资源', '外部链接'];
  const chips = [hostLabel(item), formatLabel(item), `v${effectiveVersion(item)}`, sizeLabel(item)];
  // An item of a studio catalog names its source.
  return typeof item.source === 'string' && item.source ? [...chips, `来源 ${item.source}`] : chips;
}

export function searchKey(query) {
  return String(query ?? '').trim().toLowerCase();
}

export function matchesSearch(item, key) {
  if (!key) return true;
  const text = [item.name ?? '', item.description ?? '', item.install_name ?? '', item.source ?? '']
    .join(' ')
    .toLowerCase();
  return text.includes(key);
}

export function passesFilter(item, filter) {
  if (filter === 'all') return true;
  if (filter === 'asset') return item.kind === 'asset';
  return isPlugin(item) && item.host === filter;
}

export function featuredItems(items) {
  return FEATURED_IDS.map((id) => items.find((item) => item.id === id)).filter(Boolean);
}

export function otherItems(items) {
  return items.filter((item) => !FEATURED_IDS.includes(item.id));
}

// The non-featured items that pass the filter and the search, in catalog order.
export function listedItems(items, filter, query) {
  const key = searchKey(query);
  return otherItems(items).filter((item) => passesFilter(item, filter) && matchesSearch(item, key));
}

// Count of non-featured items per filter; the search does not apply.
export function filterCounts(items) {
  const others = otherItems(items);
  return Object.fromEntries(FILTERS.map(([key]) => [key, others.filter((item) => passesFilter(item, key)).length]));
}
