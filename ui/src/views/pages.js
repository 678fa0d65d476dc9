// The pages beside discover: installed, downloads and settings.
export { downloadsPage } from './downloads.js';
export { installedPage } from './installed.js';
export { settingsPage } from './settings.js';

export const PAGE_TITLES = { installed: '已安装', downloads: '下载', settings: '设置' };

// The heading (h1) of each page; the window title repeats it.
export const PAGE_HEADINGS = { discover: '发现', installed: '已安装项目', downloads: '下载与安装', settings: '目标与存储' };
