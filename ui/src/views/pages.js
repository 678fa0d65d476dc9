// The installed, downloads and settings pages. Their rows arrive with the install flow; for now
// each page shows its heading and the counts that the frame already knows.
import { isActiveTask } from '../helpers.js';
import { pageHead } from './parts.js';

export const PAGE_TITLES = { installed: '已安装', downloads: '下载', settings: '设置' };

export function installedPage(state) {
  return `<div class="page page-installed">${pageHead({
    kicker: '本地状态',
    heading: '已安装项目',
    description: '查看版本、安装目标和可执行的卸载操作。',
    count: `<span class="section-count"><strong>${state.installed.length}</strong>个已安装</span>`,
  })}</div>`;
}

export function downloadsPage(state) {
  const active = state.downloads.filter(isActiveTask).length;
  return `<div class="page page-downloads">${pageHead({
    kicker: '任务中心',
    heading: '下载与安装',
    description: '任务按下载、校验和安装阶段持续更新，失败任务可以重新尝试。',
    count: `<span class="section-count"><strong>${active}</strong>个进行中</span>`,
  })}</div>`;
}

export function settingsPage() {
  return `<div class="page page-settings">${pageHead({
    kicker: '工作区配置',
    heading: '目标与存储',
    description: '自动检测 Photoshop 2025+、SketchUp 2021+ 与 3ds Max 2024+，素材和任务状态保存在应用数据目录。',
  })}</div>`;
}
