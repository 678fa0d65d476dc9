// Build-time settings of the page. The build may replace the Photoshop download address with
// `node scripts/build.mjs <out-dir> --photoshop-download-url=https://...`.

/* global __PHOTOSHOP_DOWNLOAD_URL__ */
export const PHOTOSHOP_DOWNLOAD_URL =
  typeof __PHOTOSHOP_DOWNLOAD_URL__ === 'string' ? __PHOTOSHOP_DOWNLOAD_URL__ : 'https://pan.baidu.com/s/qelmar-photoshop';

export const TOAST_MS = 2600;
