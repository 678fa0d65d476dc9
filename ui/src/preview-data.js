// The built-in preview data: shown before the first load finishes, without the desktop bridge,
// and as the fallback when the catalog load fails. Mirrors the application's demo catalog.

const SERVER = 'https://download.qelmar.example';

function previewItems() {
  return [
    {
      id: 'tolvik',
      name: 'Qelmar ps插件端',
      kind: 'plugin',
      format: 'zip_directory',
      host: 'photoshop',
      delivery: 'direct',
      version: '1.9.49',
      min_photoshop_year: 2025,
      max_photoshop_year: null,
      min_sketchup_year: null,
      max_sketchup_year: null,
      min_3dsmax_year: null,
      max_3dsmax_year: null,
      download_url: `${SERVER}/download/tolvik/Qelmar-Windows-1.9.49.zip`,
      sha256: '0'.repeat(64),
      size_bytes: 1,
      install_name: 'Qelmar',
      external_url: null,
      legacy_install_name: 'tolvik',
      coming_soon: false,
      description: '从 installer.json 自动同步 Windows 最新版本的 Photoshop 插件。',
      preview_url: null,
      latest_manifest_url: `${SERVER}/download/tolvik/installer.json`,
      latest_release: {
        manifest_url: `${SERVER}/download/tolvik/installer.json`,
        version: '1.9.49',
        download_url: `${SERVER}/download/tolvik/Qelmar-Windows-1.9.49.zip`,
        preview_url: null,
        sha256: null,
        size_bytes: null,
      },
    },
    {
      id: 'demo-assets',
      name: 'Qelmar桌面端',
      kind: 'plugin',
      format: 'zip_directory',
      host: 'photoshop',
      delivery: 'direct',
      version: '0.1.0',
      min_photoshop_year: 2025,
      max_photoshop_year: null,
      min_sketchup_year: null,
      max_sketchup_year: null,
      min_3dsmax_year: null,
      max_3dsmax_year: null,
      download_url: 'https://demo.qelmar.invalid/demo-assets.zip',
      sha256: '1'.repeat(64),
      size_bytes: 44040192,
      install_name: 'demo-assets',
      external_url: null,
      legacy_install_name: null,
      coming_soon: true,
      description: '敬请期待。',
      preview_url: null,
      latest_manifest_url: null,
      latest_release: null,
    },
    {
      id: 'su-panorama-exporter',
      name: 'Qelmar全景导出器',
      kind: 'plugin',
      format: 'rbz_plugin',
      host: 'sketchup',
      delivery: 'direct',
      version: '1.0.0',
      min_photoshop_year: null,
      max_photoshop_year: null,
      min_sketchup_year: 2021,
      max_sketchup_year: null,
      min_3dsmax_year: null,
      max_3dsmax_year: null,
      download_url: `${SERVER}/download/su/Qelmar全景导出器_V1.0.rbz`,
      // Digest and size of the demo server's sample package (tools/demo/sample_packages.py).
      sha256: 'C64A859E378D3D2BA9B66D3F2B3B74C775E7AAB27129EE52EA929623777C8462',
      size_bytes: 896,
      install_name: 'su_halvex',
      external_url: null,
      legacy_install_name: null,
      coming_soon: false,
      description: 'SketchUp 2021+ 全景导出插件，支持 RBZ 安装包。',
      preview_url: null,
      latest_manifest_url: null,
      latest_release: null,
    },
    {
      id: '3dsmax-panorama-exporter',
      name: 'Qelmar全景插件',
      kind: 'plugin',
      format: 'zip_directory',
      host: '3dsmax',
      delivery: 'direct',
      version: '1.0.0',
      min_photoshop_year: null,
      max_photoshop_year: null,
      min_sketchup_year: null,
      max_sketchup_year: null,
      min_3dsmax_year: 2024,
      max_3dsmax_year: null,
      download_url: `${SERVER}/download/3dmax/Qelmar全景插件_用户版.zip`,
      sha256: '67CEADB0BD1C8F5F1091D20B55D5E8F78EB8F30F354FCE6C26E8E7E985EBDCB2',
      size_bytes: 878,
      install_name: 'qelmar-3dsmax-panorama',
      external_url: null,
      legacy_install_name: null,
      coming_soon: false,
      description: '适用于 3ds Max 2024 及以上版本的全景插件，安装时保留安装包的文件夹结构。',
      preview_url: null,
      latest_manifest_url: null,
      latest_release: null,
    },
  ];
}

// Fresh copies on every call, so that no view can change the shared preview data.
export function previewCatalog() {
  return { schema_version: 1, items: previewItems() };
}

// A host as bootstrap lists it (the page's tests build their hosts with it too).
export const previewHost = (id, name, floorYear, installations, refusal = null, refusalLabel = null) => ({
  id,
  name,
  floorYear,
  minYearKey: `min_${id}_year`,
  maxYearKey: `max_${id}_year`,
  installations,
  refusal,
  refusalLabel,
});

export function previewHosts() {
  return [
    previewHost('photoshop', 'Photoshop', 2025, [
      {
        year: 2025,
        path: 'C:\\Program Files\\Adobe\\Adobe Photoshop 2025',
        executable: 'C:\\Program Files\\Adobe\\Adobe Photoshop 2025\\Photoshop.exe',
        plugins_path: 'C:\\Program Files\\Adobe\\Adobe Photoshop 2025\\Plug-ins',
      },
    ]),
    previewHost('sketchup', 'SketchUp', 2021, [
      {
        year: 2021,
        path: 'C:\\Program Files\\SketchUp\\SketchUp 2021',
        executable: 'C:\\Program Files\\SketchUp\\SketchUp 2021\\SketchUp.exe',
        plugins_path: 'C:\\Users\\当前用户\\AppData\\Roaming\\SketchUp\\SketchUp 2021\\SketchUp\\Plugins',
      },
    ]),
    previewHost('3dsmax', '3ds Max', 2024, [
      {
        year: 2024,
        path: 'C:\\Program Files\\Autodesk\\3ds Max 2024',
        executable: 'C:\\Program Files\\Autodesk\\3ds Max 2024\\3dsmax.exe',
        scripts_path: 'C:\\Users\\当前用户\\AppData\\Local\\Autodesk\\3dsMax\\2024 - 64bit\\<语言目录>\\scripts',
      },
    ]),
  ];
}

// The task statuses as the application's bootstrap describes them: whether a status ends a task,
// whether the user may cancel it, its label and, for a task waiting for a host, the label naming
// the host ("{host}" stands for its short name).
export function previewTaskStatuses() {
  const row = (status, final, cancellable, label, hostLabel = null) => ({ status, final, cancellable, label, host_label: hostLabel });
  return [
    row('queued', false, true, '排队中'),
    row('downloading', false, true, '正在下载'),
    row('installing', false, true, '正在安装'),
    row('waiting_for_installer', false, false, '等待系统安装器'),
    row('waiting_for_host', false, true, '等待宿主软件退出', '等待 {host} 退出'),
    row('completed', true, false, '已完成'),
    row('failed', true, false, '失败'),
    row('cancelled', true, false, '已取消'),
  ];
}

export const PREVIEW_PLATFORM = 'windows';
export const PREVIEW_SOURCE = '内置目录 · Qelmar 版本源已同步';

export function previewWorkspace() {
  return {
    installed: [],
    downloads: [],
    assetDir: '预览模式 / Qelmar管理器 / assets',
    statePath: '预览模式 / Qelmar管理器 / state.sqlite',
  };
}

// ---- storage, answered in the shapes of the application's storage commands ----

const PREVIEW_PART = (bytes, files) => ({ bytes, files });

// `cleaned`: the preview's cleanup has run (it frees the other packages, the partial download and
// the backups).
export function previewStorageUsage(cleaned = false) {
  const backups = cleaned ? 0 : 3145728;
  const usage = {
    installed_packages: PREVIEW_PART(896, 1),
    other_packages: PREVIEW_PART(cleaned ? 0 : 8388608, cleaned ? 0 : 2),
    partial_downloads: PREVIEW_PART(cleaned ? 0 : 1048576, cleaned ? 0 : 1),
    backups: {
      bytes: backups,
      files: cleaned ? 0 : 12,
      items: cleaned ? [] : [{ item_id: 'su-panorama-exporter', bytes: backups, files: 12 }],
    },
    assets: PREVIEW_PART(44040192, 40),
  };
  usage.total_bytes =
    usage.installed_packages.bytes +
    usage.other_packages.bytes +
    usage.partial_downloads.bytes +
    usage.backups.bytes +
    usage.assets.bytes;
  return usage;
}
