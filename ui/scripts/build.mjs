// Bundles the page into the four files that the application serves:
//   <out-dir>/index.html
//   <out-dir>/assets/index-B8KdqTM0.js
//   <out-dir>/assets/index-D6ax7iES.css
//   <out-dir>/brand-logo.png
// Usage: node ui/scripts/build.mjs [out-dir] [--photoshop-download-url=https://...]
// (default out-dir: ui/dist; a relative out-dir is taken from the current working directory).
// The hash-like file names are fixed paths, not content hashes: the native side embeds them.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

export const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const SCRIPT_NAME = 'assets/index-B8KdqTM0.js';
export const STYLE_NAME = 'assets/index-D6ax7iES.css';
export const LOGO_NAME = 'brand-logo.png';

const common = {
  bundle: true,
  write: false,
  minify: true,
  legalComments: 'none',
  logLevel: 'silent',
  charset: 'utf8',
};

// Builds the bundle in memory: a map from served path ("index.html", "assets/...") to bytes.
export async function buildBundle({ minify = true, photoshopDownloadUrl } = {}) {
  const define = photoshopDownloadUrl ? { __PHOTOSHOP_DOWNLOAD_URL__: JSON.stringify(photoshopDownloadUrl) } : {};
  const [script, style] = await Promise.all([
    esbuild.build({
      ...common,
      minify,
      entryPoints: [join(uiRoot, 'src', 'main.js')],
      format: 'esm',
      define,
      target: ['es2020'],
      outfile: SCRIPT_NAME,
    }),
    esbuild.build({
      ...common,
      minify,
      entryPoints: [join(uiRoot, 'src', 'styles', 'index.css')],
      target: ['safari14', 'chrome100'],
      outfile: STYLE_NAME,
    }),
  ]);
  return new Map([
    ['index.html', readFileSync(join(uiRoot, 'index.html'))],
    [SCRIPT_NAME, Buffer.from(script.outputFiles[0].contents)],
    [STYLE_NAME, Buffer.from(style.outputFiles[0].contents)],
    [LOGO_NAME, readFileSync(join(uiRoot, 'public', LOGO_NAME))],
  ]);
}

export async function buildTo(outDir, options = {}) {
  const files = await buildBundle(options);
  for (const [name, bytes] of files) {
    const target = join(outDir, name);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, bytes);
  }
  return files;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const urlArg = args.find((a) => a.startsWith('--photoshop-download-url='));
  const positional = args.filter((a) => !a.startsWith('--'));
  const outDir = resolve(positional[0] ?? join(uiRoot, 'dist'));
  const photoshopDownloadUrl = urlArg?.slice('--photoshop-download-url='.length);
  if (photoshopDownloadUrl !== undefined && !/^https:\/\//.test(photoshopDownloadUrl)) {
    console.error('--photoshop-download-url must be an https:// address');
    process.exit(2);
  }
  try {
    const files = await buildTo(outDir, { photoshopDownloadUrl });
    for (const [name, bytes] of files) console.log(`${join(outDir, name)}  ${bytes.length} bytes`);
  } catch (error) {
    console.error(error.message ?? error);
    process.exit(1);
  }
}
