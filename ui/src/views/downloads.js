// The downloads page: every install task with its state, progress and message.
import { hostLabel } from '../catalog-rules.js';
import { effectiveVersion, escapeHtml as e, isActiveTask, sizeText, taskLabel, taskTone } from '../helpers.js';
import { findItem } from '../state.js';
import { isCancellable, restartLabel, sortedTasks, taskMessage, taskPercent, taskSource } from '../task-rules.js';
import { speedText } from '../transfer-rate.js';
import { badgeHtml, emptyState, markText, pageHead } from './parts.js';

function taskRow(state, row) {
  const item = findItem(state, row.item_id);
  const name = item?.name ?? row.item_id;
  const tone = taskTone(row.status);
  const percent = taskPercent(row);
  const line = item ? `${hostLabel(item)} · v${effectiveVersion(item)}` : '当前目录中未找到该条目';
  const message = taskMessage(row);
  const restart = item ? restartLabel(row) : null;
  const cancelling = (state.cancelling ?? []).includes(row.task_id);
  let button = '';
  if (restart) {
    button = `<button type="button" class="button button-ghost button-small" data-action="retry-install" data-item-id="${e(item.id)}" aria-label="${e(`${restart} ${name}`)}">${restart}</button>`;
  } else if (isCancellable(row)) {
    button = `<button type="button" class="button button-ghost button-small" data-action="cancel-install" data-task-id="${e(row.task_id)}" aria-label="${e(`取消 ${name}`)}"${cancelling ? ' disabled' : ''}>取消</button>`;
  }
  const source = taskSource(row);
  const speed = row.status === 'downloading' ? speedText(state.transfers?.[row.task_id], row.downloaded_bytes, row.total_bytes) : '';
  return `<article class="task-row tone-${tone}" data-task-id="${e(row.task_id)}" data-row="task:${e(row.task_id)}">
  <span class="mark" aria-hidden="true">${markText(item?.kind ?? 'plugin')}</span>
  <div class="task-main">
    <div class="task-title"><strong class="task-name">${e(name)}</strong>${badgeHtml({ label: taskLabel(row.status, row.host), tone })}</div>
    <p class="task-line">${e(line)}</p>
    <div class="task-progress">
      <div class="progress tone-${tone}" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${percent}" aria-label="${e(`${name} 安装进度`)}"><span class="progress-fill" style="width: ${percent}%"></span></div>
      <span class="task-percent">${percent}%</span>
    </div>
    <p class="task-meta"><span class="task-bytes">${sizeText(row.downloaded_bytes)} / ${sizeText(row.total_bytes)}</span>${
      speed ? `<span class="task-speed">${speed}</span>` : ''
    }${source ? `<span class="task-source">${e(source)}</span>` : ''}${message ? `<span class="task-message">${e(message)}</span>` : ''}</p>
  </div>
  ${button ? `<div class="task-actions">${button}</div>` : ''}
</article>`;
}

export function downloadsPage(state) {
  const active = state.downloads.filter(isActiveTask).length;
  const rows = sortedTasks(state.downloads);
  const body = rows.length
    ? `<div class="row-list task-list">${rows.map((row) => taskRow(state, row)).join('')}</div>`
    : emptyState({
        mark: '↓',
        heading: '暂无下载任务',
        text: '从发现页开始安装后，任务进度会出现在这里。',
        button: '<button type="button" class="button button-ghost" data-nav="discover">浏览资源</button>',
        level: 2,
      });
  return `<div class="page page-downloads">${pageHead({
    page: true,
    kicker: '任务中心',
    heading: '下载与安装',
    description: '任务按下载、校验和安装阶段持续更新，失败任务可以重新尝试。',
    count: `<span class="section-count"><strong>${active}</strong>个进行中</span>`,
  })}
${body}
</div>`;
}
