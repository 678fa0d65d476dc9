import { previewHost } from '../../src/preview-data.js';

// Hosts as bootstrap lists them, for the page's tests. On macOS the application refuses 3ds Max
// plugins, so there its row carries the refusal.
const MAX_REFUSAL = '3ds Max 插件仅支持 Windows，macOS 无法安装';

const host = (id, name, floorYear, installations, refused = false) =>
  previewHost(id, name, floorYear, installations, refused ? MAX_REFUSAL : null, refused ? '仅支持 Windows' : null);

export function hostList({ photoshop = [], sketchup = [], max = [] } = {}, platform = 'macos') {
  return [
    host('photoshop', 'Photoshop', 2025, photoshop),
    host('sketchup', 'SketchUp', 2021, sketchup),
    host('3dsmax', '3ds Max', 2024, max, platform === 'macos'),
  ];
}

// A state record whose hosts come from per-host lists (`installations` for Photoshop,
// `sketchupInstallations`, `threeDsMaxInstallations`) and its `platform`.
export function withHosts({ installations, sketchupInstallations, threeDsMaxInstallations, ...fields }) {
  const lists = { photoshop: installations, sketchup: sketchupInstallations, max: threeDsMaxInstallations };
  return { ...fields, hosts: hostList(lists, fields.platform) };
}
