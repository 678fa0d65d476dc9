import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { buildTo, uiRoot } from '../../scripts/build.mjs';

test('the build writes exactly the four served files', async () => {
  const out = mkdtempSync(join(tmpdir(), 'qelmar-ui-build-'));
  try {
    await buildTo(out);
    assert.deepEqual(readdirSync(out).sort(), ['assets', 'brand-logo.png', 'index.html']);
    assert.deepEqual(readdirSync(join(out, 'assets')).sort(), ['index-B8KdqTM0.js', 'index-D6ax7iES.css']);

    const html = readFileSync(join(out, 'index.html'), 'utf8');
    assert.match(html, /<html lang="zh-CN">/);
    assert.match(html, /<title>Qelmar管理器<\/title>/);
    assert.match(html, /<meta name="theme-color" content="#080a0f"/);
    assert.match(html, /src="\/assets\/index-B8KdqTM0\.js"/);
    assert.match(html, /href="\/assets\/index-D6ax7iES\.css"/);
    assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/);
    // No inline script: every <script> element has a src.
    for (const tag of html.match(/<script\b[^>]*>/g) ?? []) assert.match(tag, /\ssrc="/);

    const png = readFileSync(join(out, 'brand-logo.png'));
    assert.equal(png.subarray(1, 4).toString('ascii'), 'PNG');
    assert.equal(png.readUInt32BE(16), 64); // width
    assert.equal(png.readUInt32BE(20), 64); // height
    assert.equal(png[24], 8); // bit depth
    assert.equal(png[25], 6); // RGBA
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

// The project's version is set once, by project(VERSION) in CMakeLists.txt; the page's package
// manifest is static JSON that npm reads, so it carries a copy that must agree.
test('the page package has the project version', () => {
  const cmake = readFileSync(join(uiRoot, '..', 'CMakeLists.txt'), 'utf8');
  const project = cmake.match(/^project\([^)]*\bVERSION\s+([0-9][0-9.]*)/m);
  assert.ok(project, 'CMakeLists.txt sets project(... VERSION x.y.z)');
  const pkg = JSON.parse(readFileSync(join(uiRoot, 'package.json'), 'utf8'));
  assert.equal(pkg.version, project[1]);
});
