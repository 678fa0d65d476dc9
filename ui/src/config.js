// Build-time settings of the page. The Photoshop download address defaults to the value of the
// CMake setting QELMAR_PHOTOSHOP_DOWNLOAD_URL; the build replaces it with
// `node scripts/build.mjs <out-dir> --photoshop-download-url=https://...`.

/* global __PHOTOSHOP_DOWNLOAD_URL__ */
export const PHOTOSHOP_DOWNLOAD_URL =
  typeof __PHOTOSHOP_DOWNLOAD_URL__ === 'string' ? __PHOTOSHOP_DOWNLOAD_URL__ : 'https://www.adobe.com/products/photoshop.html';

export const TOAST_MS = 2600;
