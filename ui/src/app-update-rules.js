// How the client-update state reads in the settings row "客户端更新": its text, badge and button.
// The update check and install themselves are driven by the controller.

function percent(update) {
  const total = Number(update.totalBytes) || 0;
  return Math.min(100, Math.round(((Number(update.downloadedBytes) || 0) / total) * 100));
}

export function appUpdateDetail(update) {
  if (update.status === 'error') return update.error ?? '';
  if (update.status === 'available') return update.notes || '发现新版本，更新完成后客户端会自动重启。';
  return '启动时自动检查，也可以随时手动检查。';
}

// `hasPending`: a found update is held and can be installed.
export function appUpdateRow(state, hasPending = false) {
  const update = state.appUpdate;
  const check = { label: '检查更新', action: 'check-app-update', disabled: false };
  let badge;
  let button = check;
  switch (update.status) {
    case 'checking':
      badge = { label: '检查中', tone: 'neutral' };
      button = { label: '检查中…', action: 'check-app-update', disabled: true };
      break;
    case 'current':
      badge = { label: '已是最新', tone: 'success' };
      break;
    case 'available':
      badge = { label: `发现 v${update.version ?? ''}`, tone: 'warning' };
      if (hasPending) button = { label: '立即更新', action: 'install-app-update', disabled: false };
      break;
    case 'downloading':
      badge = { label: Number(update.totalBytes) > 0 ? `更新中 ${percent(update)}%` : '正在更新', tone: 'neutral' };
      button = { label: '更新中…', action: 'check-app-update', disabled: true };
      break;
    case 'error':
      badge = { label: '检查失败', tone: 'danger' };
      button = { label: '重试检查', action: 'check-app-update', disabled: false };
      break;
    default:
      badge = { label: '未检查', tone: 'neutral' };
  }
  return {
    title: '客户端更新',
    text: `当前版本 v${state.appVersion} · ${appUpdateDetail(update)}`,
    badge,
    button,
  };
}
