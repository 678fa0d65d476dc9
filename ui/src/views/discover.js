// The discover page: compatibility notice, featured products, filters, search results.
import {
  FILTERS,
  actionDisabled,
  actionName,
  cardActionLabel,
  cardBadge,
  featuredItems,
  filterCounts,
  integrity,
  lastFailure,
  listedItems,
  metaChips,
  previewImage,
  searchKey,
  showsPhotoshopDownload,
} from '../catalog-rules.js';
import { escapeHtml as e, hostTargets } from '../helpers.js';
import { catalogItems } from '../state.js';
import { badgeHtml, emptyState, markText, pageHead } from './parts.js';

export function compatibilityNotice(targets) {
  if (targets.photoshop.supported) return '';
  const newest = targets.photoshop.newest;
  const tone = newest ? 'danger' : 'warning';
  const title = newest ? '当前 Photoshop 版本不兼容' : '未检测到兼容的 Photoshop';
  const text = newest
    ? `检测到 Photoshop ${newest.year}，PS 插件最低支持 Photoshop ${targets.photoshop.floor}。请安装兼容版本后重新检测。SU、3ds Max 插件仍可独立使用。`
    : `PS 插件暂不可安装。本安装器仅支持 Photoshop ${targets.photoshop.floor} 及以上版本，请安装兼容版本后重新检测。SU、3ds Max 插件仍可独立使用。`;
  return `<section class="notice tone-${tone}" role="alert">
  <span class="notice-mark" aria-hidden="true">!</span>
  <div class="notice-body"><strong>${e(title)}</strong><p>${e(text)}</p></div>
  <button type="button" class="button button-ghost" data-action="refresh">重新检测</button>
</section>`;
}

export function photoshopDownloadButton() {
  return `<button type="button" class="button button-ps" data-action="open-photoshop-download" aria-label="下载 PS（Photoshop）" title="打开百度网盘下载 Photoshop">下载 PS</button>`;
}

// The item's action button: the label is given, the action and disabled rule are shared. Its
// accessible name adds the item's name to the visible label.
export function actionButton(state, item, label, targets, extraClass = '') {
  const disabled = actionDisabled(state, item, targets);
  return `<button type="button" class="button button-primary${extraClass}" data-action="${actionName(item)}" data-item-id="${e(item.id)}" aria-label="${e(`${label} ${item.name}`)}"${disabled ? ' disabled' : ''}>${e(label)}</button>`;
}

// The friendly reason of the item's last failure, when it has one.
export function failureLine(state, item, className) {
  const reason = lastFailure(state, item);
  return reason ? `<p class="${className}" title="${e(reason)}">${e(reason)}</p>` : '';
}

function artHtml(item, failedPreviews) {
  const kind = item.kind === 'asset' ? 'asset' : 'plugin';
  const url = previewImage(item);
  const failed = url !== null && failedPreviews.has(url);
  const cls = `resource-art ${kind}${url && !failed ? ' has-preview' : ''}${failed ? ' preview-failed' : ''}`;
  const image =
    url && !failed
      ? `<img src="${e(url)}" alt="${e(`${item.name} 预览图`)}" loading="lazy" decoding="async" referrerpolicy="no-referrer" />`
      : '';
  return `<div class="${cls}">${image}<span class="art-mark" aria-hidden="true">${markText(item.kind)}</span><span class="art-label">${kind === 'asset' ? 'ASSET' : 'PLUGIN'}</span></div>`;
}

export function resourceCard(state, item, targets, failedPreviews) {
  const selected = item.id === state.selectedId;
  const check = integrity(item);
  const chips = metaChips(item)
    .map((chip) => `<span class="chip">${e(chip)}</span>`)
    .join('');
  return `<article class="resource-card${selected ? ' is-selected' : ''}" data-row="item:${e(item.id)}">
  <div class="resource-top">
    ${artHtml(item, failedPreviews)}
    <span class="resource-title"><button type="button" class="resource-select" data-select="${e(item.id)}"${
      selected ? ' aria-current="true"' : ''
    }><span class="resource-name">${e(item.name)}</span></button>${badgeHtml(cardBadge(state, item, targets))}</span>
    <span class="resource-desc">${e(item.description || '暂无描述。')}</span>
    <span class="chips">${chips}</span>
  </div>
  ${failureLine(state, item, 'resource-failure')}
  <footer class="resource-foot">
    <span class="integrity ${check.ready ? 'is-ready' : 'is-pending'}">${e(check.text)}</span>
    <span class="resource-actions">${actionButton(state, item, cardActionLabel(state, item), targets)}${
      showsPhotoshopDownload(item, targets) ? photoshopDownloadButton() : ''
    }</span>
  </footer>
</article>`;
}

function discoverEmptyState(state) {
  if (state.query !== '' || state.filter !== 'all') {
    return emptyState({
      mark: '⌕',
      heading: '没有匹配的条目',
      text: '换一个关键词，或清除当前筛选条件。',
      button: '<button type="button" class="button button-ghost" data-action="clear-filters">清除筛选</button>',
    });
  }
  return emptyState({ mark: '＋', heading: '目录暂时为空', text: '目录服务还没有返回可用的插件或素材。' });
}

function toolbar(state, counts) {
  const filters = FILTERS.map(([key, label]) => {
    const active = state.filter === key;
    return `<button type="button" class="filter${active ? ' is-active' : ''}" data-filter="${key}" aria-pressed="${active}">${e(label)}<span class="filter-count">${counts[key]}</span></button>`;
  }).join('');
  const note = state.query !== '' ? `搜索“${e(state.query)}”的结果` : '按兼容性和版本选择';
  return `<div class="toolbar">
  <div class="filters" role="group" aria-label="筛选">${filters}</div>
  <div class="toolbar-side">
    <span class="source-mode">${state.previewMode ? '预览数据' : '在线目录'}</span>
    <button type="button" class="button button-ghost button-small" data-action="refresh">刷新</button>
  </div>
  <p class="toolbar-note">${note}</p>
</div>`;
}

function loadingPlaceholder() {
  return `<div class="loading-rows" role="status" aria-label="正在加载目录">
  <div class="loading-row"></div>
  <div class="loading-row"></div>
</div>`;
}

// The featured section in one line: its heading and a button per featured item.
function foldedFeatured(state, featured) {
  const buttons = featured
    .map(
      (item) =>
        `<button type="button" class="featured-chip${item.id === state.selectedId ? ' is-selected' : ''}" data-select="${e(item.id)}"${
          item.id === state.selectedId ? ' aria-current="true"' : ''
        }>${e(item.name)}</button>`,
    )
    .join('');
  return `<section class="section featured is-folded" aria-labelledby="featured-heading">
  <div class="featured-line"><h2 id="featured-heading">Qelmar核心产品</h2>${buttons}</div>
</section>`;
}

export function discoverView(state, targets = hostTargets(state), failedPreviews = new Set()) {
  const items = catalogItems(state);
  const featured = featuredItems(items);
  const listed = listedItems(items, state.filter, state.query);
  const counts = filterCounts(items);
  const featuredHtml = featured.length
    ? `<div class="featured-grid">${featured.map((item) => resourceCard(state, item, targets, failedPreviews)).join('')}</div>`
    : discoverEmptyState(state);
  // While a search runs its results come first: the featured section folds to one line.
  const folded = searchKey(state.query) !== '';
  let gridHtml;
  if (state.loading) gridHtml = loadingPlaceholder();
  else if (listed.length) {
    gridHtml = `<div class="catalog-grid">${listed.map((item) => resourceCard(state, item, targets, failedPreviews)).join('')}</div>`;
  } else gridHtml = discoverEmptyState(state);

  return `<div class="discover">
<h1 id="page-heading" class="visually-hidden" tabindex="-1">发现</h1>
${compatibilityNotice(targets)}
${folded ? foldedFeatured(state, featured) : `<section class="section featured" aria-labelledby="featured-heading">
  <header class="section-head">
    <div><p class="kicker">重点产品</p><h2 id="featured-heading">Qelmar核心产品</h2></div>
    <div class="section-meta"><span class="badge tone-accent">固定展示</span><span class="section-count">2 个产品</span></div>
  </header>
  ${featuredHtml}
</section>`}
<section class="section others" aria-labelledby="others-heading">
  ${pageHead({
    kicker: '更多资源',
    heading: '探索插件与素材',
    description: '下面的资源可以按宿主软件或素材类型切换，新增插件和素材后会自动出现在这里。',
    count: `<span class="section-count"><strong>${listed.length}</strong>个资源</span>`,
    headingId: 'others-heading',
  })}
  ${toolbar(state, counts)}
  ${gridHtml}
</section>
</div>`;
}
