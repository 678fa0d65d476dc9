// The pages beside discover: installed, downloads and settings.
export { downloadsPage } from './downloads.js';
export { installedPage } from './installed.js';
export { settingsPage } from './settings.js';

export const PAGE_TITLES = { installed: '已安装', downloads: '下载', settings: '设置' };
